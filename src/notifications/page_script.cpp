#include "notifications/page_script.hpp"

namespace kovel {

// Runs first among the window's own scripts in every document; the host
// bridge is looked up only when a command is called.
const std::string_view notification_page_script = R"JS(
(function () {
  'use strict';
  window.__KOVEL_DESKTOP__ = true;

  var STORAGE_KEY = 'kovel.desktop.notifications';
  function callHost(cmd, args) {
    return window.__TRELLIS__.invoke(cmd, args);
  }

  class KovelNotification {
    constructor(title, options) {
      if (options === undefined) options = {};
      this.title = title;
      this.body = options.body || '';
      this.tag = options.tag;
      this.onclick = null;
      callHost('notify', { title: String(title), body: String(this.body) })
        .catch(function () {});
    }

    static get permission() {
      return localStorage.getItem(STORAGE_KEY) || 'default';
    }

    static async requestPermission(callback) {
      var answer = 'denied';
      try {
        answer = await callHost('notification_permission');
      } catch (ignored) {
        // a refused or failed request is simply a denial
      }
      localStorage.setItem(STORAGE_KEY, answer);
      if (typeof callback === 'function') callback(answer);
      return answer;
    }

    close() {}
    addEventListener() {}
    removeEventListener() {}
  }

  Object.defineProperty(window, 'Notification', {
    value: KovelNotification,
    writable: true,
    configurable: true
  });
})();
)JS";

}  // namespace kovel
