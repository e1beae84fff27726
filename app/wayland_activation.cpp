/*
 * Activates a Qt window on Wayland by binding xdg_activation_v1 on a private event queue and
 * sending the token with the window's surface. A registry listener fills a local pointer during
 * one roundtrip on that queue. Everything created is destroyed before returning, and a flush sends
 * the requests.
 */
#include "app/wayland_activation.h"

#include "xdg-activation-v1-client-protocol.h"

#include <QGuiApplication>
#include <QWindow>
#include <cstring>
#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>

namespace norv {

namespace {

// Binds version 1 of the first xdg_activation_v1 global announced into the pointer passed as
// listener data, and ignores any later ones.
void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto** activation = static_cast<xdg_activation_v1**>(data);
    if (!*activation && std::strcmp(interface, xdg_activation_v1_interface.name) == 0)
        *activation = static_cast<xdg_activation_v1*>(wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
}

// Removals are ignored because the registry lives for only one roundtrip.
void globalRemoved(void*, wl_registry*, uint32_t) {}

constexpr wl_registry_listener kRegistryListener{&global, &globalRemoved};

}  // namespace

bool activateWaylandWindow(QWindow* window, const QString& token) {
    if (token.isEmpty() || !window || !window->handle() ||
        !QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return false;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    auto* display = static_cast<wl_display*>(native ? native->nativeResourceForIntegration("wl_display") : nullptr);
    auto* surface = static_cast<wl_surface*>(native ? native->nativeResourceForWindow("surface", window) : nullptr);
    if (!display || !surface) return false;
    // Our own queue on Qt's connection, so Qt's event thread never sees these objects' events.
    wl_event_queue* queue = wl_display_create_queue(display);
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    wl_registry* registry = wl_display_get_registry(wrapper);
    xdg_activation_v1* activation = nullptr;
    wl_registry_add_listener(registry, &kRegistryListener, &activation);
    // Blocks until the compositor answers, so every global has been announced and `activation` is
    // set if the compositor supports it.
    wl_display_roundtrip_queue(display, queue);
    if (activation) {
        xdg_activation_v1_activate(activation, token.toUtf8().constData(), surface);
        xdg_activation_v1_destroy(activation);
    }
    wl_registry_destroy(registry);
    wl_proxy_wrapper_destroy(wrapper);
    // Sends the queued activate and destroy requests, because no roundtrip follows them.
    wl_display_flush(display);
    wl_event_queue_destroy(queue);
    return activation != nullptr;
}

}  // namespace norv
