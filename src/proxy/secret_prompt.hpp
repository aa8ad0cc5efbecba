#pragma once

// The Secret Service's proxy as the store uses it: libsecret's own, except
// for how a prompt ends when the store gives up on it. libsecret answers a
// cancelled prompt as dismissed once the service says so, and again when the
// service's answer to the dismissal is an error, which GIO reports as a
// critical (a task answered twice). Here a prompt is performed without
// libsecret's cancellation: a cancelled one is dismissed here and answered
// exactly once, as cancelled.

#include <glib-object.h>

namespace proxy {

// The type to open the Secret Service with (secret_service_open).
GType prompt_once_service_type();

}  // namespace proxy
