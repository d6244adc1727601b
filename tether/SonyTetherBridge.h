#pragma once
/* The Sony camera as plain C calls: integers, NUL-terminated UTF-8 texts,
 * byte buffers and three callbacks. There is one camera at most for the
 * whole process. Behind it sits the camera service: the simulated camera
 * when ORV_CAMERA_SIM names a folder, else libgphoto2 bodies of USB vendor
 * 0x054C. Return codes: 0 success; -1 no camera, no device or a bad buffer;
 * -2 no properties; -3 the JSON does not fit the buffer; -4 focus step 0;
 * any other value is a camera error code (0x82xx connection, 0x84xx
 * property). JSON and live frames are never written partly. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Texts handed to the callbacks are valid only during the call. They run on
 * the camera's threads, never under the layer's own lock. */
typedef void (*SonyTetherConnFn)(void* ctx, int connected, const char* model);
typedef void (*SonyTetherStatusFn)(void* ctx, const char* text);
typedef void (*SonyTetherDownloadFn)(void* ctx, const char* path);

int32_t SonyTether_Init(void);
void SonyTether_Release(void);
int32_t SonyTether_Enumerate(char* modelOut, int32_t modelLen);
/* Opens the chosen body and waits for the open: 0 when it is open (OnConnected
 * has been called) or when a disconnect or a newer connect ended the open,
 * -1 without a chosen camera, else the connection code (0x82xx) of a refusal,
 * whose status text has been reported too. */
/* Letting go of a body (Disconnect, a newer Connect) waits, up to 15 s, for
 * the pictures it still owes: shots it accepted and has not reported yet,
 * and downloads under way; each is saved and announced, or named in a status
 * as not saved. */
int32_t SonyTether_Connect(void* ctx, SonyTetherConnFn onConnected, SonyTetherStatusFn onStatus,
                           SonyTetherDownloadFn onDownload);
void SonyTether_Disconnect(void);
/* Pictures the open body, or a body being let go, still owes. */
int32_t SonyTether_PicturesOwed(void);
void SonyTether_SetSaveDir(const char* path);
int32_t SonyTether_GetLiveFrame(uint8_t* out, int32_t outLen);
int32_t SonyTether_GetProps(char* out, int32_t outLen);
int32_t SonyTether_GetFocusDiag(char* out, int32_t outLen);
/* A value wider than the property's type (one, two or four bytes by code) is
 * refused with 0x8402 and nothing is sent. */
int32_t SonyTether_SetProp(uint32_t code, uint64_t value);
int32_t SonyTether_FocusStep(int32_t step);
int32_t SonyTether_AF(int32_t pressed);
int32_t SonyTether_SetPriorityPCRemote(void);
int32_t SonyTether_SetLiveViewEffectOn(void);
int32_t SonyTether_SetLiveViewQualityHighChecked(void);
void SonyTether_SetLiveViewQualityHigh(void);
int32_t SonyTether_Shoot(void);
int32_t SonyTether_ResetCameraUSB(void);

#ifdef __cplusplus
}
#endif
