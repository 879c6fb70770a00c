// The notification service: prepares each notification on the caller's
// thread and hands its display to a worker, so no caller waits for the
// desktop's notification server.
#include <filesystem>

#include "notification_pool.hpp"
#include "trellis/random.hpp"
#include "trellis/services.hpp"

namespace trellis {

NotificationService::NotificationService() : pool_(std::make_unique<Pool>()) {}
NotificationService::~NotificationService() = default;

Result<void> NotificationService::init(AppHandle& app) {
    app_ = app.core();
    return {};
}

Notification NotificationService::new_notification() const {
    Notification notification;
    notification.app = AppHandle(app_.lock());
    if (auto bytes = secure_random_bytes(4); bytes)
        for (auto byte : *bytes) notification.id = (notification.id << 8) | byte;
    return notification;
}

Result<void> NotificationService::show_notification(Notification notification) {
    AppHandle app = std::move(notification.app);
    if (!app.valid()) return fail("the notification belongs to no application");
    SystemNotification request;
    request.app_id = app.config().identifier;
    request.title = notification.title ? std::move(*notification.title) : app.config().product_name.value_or("");
    request.body = notification.body ? std::move(*notification.body) : std::string();

    auto executable = app.backend().executable_path();
    if (!executable) return fail("the path of the program's executable is not available");
    if (sender_without_identifier(executable->parent_path().string())) request.app_id.clear();

    bool started = pool_->submit([app, request = std::move(request)] {
        // Nobody waits for the outcome, and nobody is told of it.
        try {
            (void)app.backend().send_notification(request);
        } catch (...) {
        }
    });
    if (!started) return fail("no worker thread could be started for the notification");
    return {};
}

void NotificationService::drain() { pool_->drain(); }

NotificationService* find_notification_service(const AppHandle& app) {
    return app.try_service<NotificationService>();
}

NotificationService& notification_service(const AppHandle& app) {
    auto* service = find_notification_service(app);
    if (!service)
        fatal("state not managed for field `NotificationService`; the platform requires it to be registered before use");
    return *service;
}

// A program run straight from a multi-configuration CMake build
// (build/Debug/kovel, build/Release/kovel) is not installed, so no desktop
// entry carries its identifier.
bool sender_without_identifier(const std::string& exe_dir) {
    return exe_dir.ends_with("/build/Debug") || exe_dir.ends_with("/build/Release");
}

}  // namespace trellis
