#pragma once
// HID interfaces of the simulated machine: the HID interface class, the collection-information I/O
// control, preparsed data and the capabilities of a top-level collection.

#include "sim/api/kernel.hpp"
#include "sim/api/types.hpp"

using USAGE = USHORT;
struct HIDP_PREPARSED_DATA_OPAQUE;
using PHIDP_PREPARSED_DATA = HIDP_PREPARSED_DATA_OPAQUE*;

struct HIDP_CAPS {
    USAGE Usage;
    USAGE UsagePage;
    USHORT InputReportByteLength;
    USHORT OutputReportByteLength;
    USHORT FeatureReportByteLength;
    USHORT Reserved[17];
    USHORT NumberLinkCollectionNodes;
    USHORT NumberInputButtonCaps;
    USHORT NumberInputValueCaps;
    USHORT NumberInputDataIndices;
    USHORT NumberOutputButtonCaps;
    USHORT NumberOutputValueCaps;
    USHORT NumberOutputDataIndices;
    USHORT NumberFeatureButtonCaps;
    USHORT NumberFeatureValueCaps;
    USHORT NumberFeatureDataIndices;
};
using PHIDP_CAPS = HIDP_CAPS*;
static_assert(sizeof(HIDP_CAPS) == 64);

struct HID_COLLECTION_INFORMATION {
    ULONG DescriptorSize;
    BOOLEAN Polled;
    UCHAR Reserved1[1];
    USHORT VendorID;
    USHORT ProductID;
    USHORT VersionNumber;
};
using PHID_COLLECTION_INFORMATION = HID_COLLECTION_INFORMATION*;
static_assert(sizeof(HID_COLLECTION_INFORMATION) == 12);

constexpr DWORD IOCTL_HID_GET_COLLECTION_INFORMATION =
    CTL_CODE(FILE_DEVICE_KEYBOARD, 106, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Method 3 (METHOD_NEITHER): the request that HidD_GetPreparsedData issues.
constexpr DWORD IOCTL_HID_GET_COLLECTION_DESCRIPTOR = CTL_CODE(FILE_DEVICE_KEYBOARD, 100, 3, FILE_ANY_ACCESS);
static_assert(IOCTL_HID_GET_COLLECTION_INFORMATION == 0xB01A8);

constexpr NTSTATUS HIDP_STATUS_SUCCESS = 0x00110000;
constexpr NTSTATUS HIDP_STATUS_INVALID_PREPARSED_DATA = static_cast<NTSTATUS>(0xC0110001);

// GUID_DEVINTERFACE_HID.
inline constexpr GUID GUID_DEVINTERFACE_HID{
    0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

void WINAPI HidD_GetHidGuid(LPGUID hid_guid);
BOOLEAN WINAPI HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsed);
BOOLEAN WINAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsed);
NTSTATUS WINAPI HidP_GetCaps(PHIDP_PREPARSED_DATA preparsed, PHIDP_CAPS capabilities);
