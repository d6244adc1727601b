// A body held by another process is set free by resetting its USB device:
// the kernel enumerates it again and the holder loses its claim.
#include <libusb.h>

#include "platform/camera/CameraService.h"

namespace orv::platform::camera {

int resetUsbDevices(int vendor) {
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != 0) return 0;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    int reset = 0;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(list[i], &d) != 0 || d.idVendor != vendor) continue;
        libusb_device_handle* h = nullptr;
        if (libusb_open(list[i], &h) != 0) continue;  // not ours to open: not counted
        const int rc = libusb_reset_device(h);
        libusb_close(h);
        // NOT_FOUND: the device re-enumerated under a new address, as asked.
        if (rc == 0 || rc == LIBUSB_ERROR_NOT_FOUND) ++reset;
    }
    if (n >= 0) libusb_free_device_list(list, 1);
    libusb_exit(ctx);
    return reset;
}

}  // namespace orv::platform::camera
