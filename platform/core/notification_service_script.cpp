// The notification service's own page interface. It talks only to the
// service's own commands; the permission check needs no host call, since the
// desktop's notification server asks no permission of its own.
#include "trellis/services.hpp"

namespace trellis {
namespace {

constexpr const char* kServiceScript = R"JS(
(function () {
  'use strict';
  var state = 'default';
  var settling = false;
  function invoke(cmd, args) {
    return window.__TRELLIS__.invoke(cmd, args);
  }
  function Notification(title, options) {
    if (!new.target) throw new TypeError("Failed to construct 'Notification': use the 'new' operator");
    options = options || {};
    this.title = String(title);
    this.body = options.body === undefined ? '' : String(options.body);
    invoke('plugin:notification|notify', { options: { title: this.title, body: this.body } })
      .catch(function () {});
  }
  Object.defineProperty(Notification, 'permission', {
    enumerable: true,
    get: function () { return state; },
    set: function (value) {
      if (!settling) throw new TypeError('Notification.permission is read-only');
      state = value;
    }
  });
  Notification.requestPermission = function () {
    return invoke('plugin:notification|request_permission').then(function (answer) {
      settling = true;
      try { Notification.permission = answer; } finally { settling = false; }
      return answer;
    });
  };
  Object.defineProperty(window, 'Notification', { value: Notification, writable: true, configurable: true });
  Promise.resolve('granted').then(function (answer) {
    settling = true;
    try { window.Notification.permission = answer; } finally { settling = false; }
  });
})();
)JS";

}  // namespace

std::vector<std::string> NotificationService::page_scripts() const { return {kServiceScript}; }

}  // namespace trellis
