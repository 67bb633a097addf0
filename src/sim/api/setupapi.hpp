#pragma once
// SetupAPI, configuration manager and device installation interfaces of the simulated machine: device
// information sets, device and class properties, device interfaces, driver lists and installation, and
// the devnode status. Layouts are those of 64-bit Windows.

#include "sim/api/registry.hpp"
#include "sim/api/types.hpp"

#include <cstddef>

using HDEVINFO = PVOID;
using DEVINST = DWORD;
using CONFIGRET = DWORD;

constexpr DWORD ANYSIZE_ARRAY = 1;
constexpr DWORD LINE_LEN = 256;
constexpr DWORD MAX_PATH = 260;

struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;
static_assert(sizeof(SP_DEVINFO_DATA) == 32);

struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
};
using PSP_DEVICE_INTERFACE_DATA = SP_DEVICE_INTERFACE_DATA*;
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 32);

struct SP_DEVICE_INTERFACE_DETAIL_DATA_W {
    DWORD cbSize;
    WCHAR DevicePath[ANYSIZE_ARRAY];
};
using PSP_DEVICE_INTERFACE_DETAIL_DATA_W = SP_DEVICE_INTERFACE_DETAIL_DATA_W*;
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 8);
static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) == 4);

using PSP_FILE_CALLBACK_W = UINT(CALLBACK*)(PVOID context, UINT notification, UINT_PTR param1,
                                            UINT_PTR param2);
using HSPFILEQ = PVOID;

struct SP_DEVINSTALL_PARAMS_W {
    DWORD cbSize;
    DWORD Flags;
    DWORD FlagsEx;
    HWND hwndParent;
    PSP_FILE_CALLBACK_W InstallMsgHandler;
    PVOID InstallMsgHandlerContext;
    HSPFILEQ FileQueue;
    ULONG_PTR ClassInstallReserved;
    DWORD Reserved;
    WCHAR DriverPath[MAX_PATH];
};
using PSP_DEVINSTALL_PARAMS_W = SP_DEVINSTALL_PARAMS_W*;
static_assert(sizeof(SP_DEVINSTALL_PARAMS_W) == 584);

struct SP_DRVINFO_DATA_V1_W {
    DWORD cbSize;
    DWORD DriverType;
    ULONG_PTR Reserved;
    WCHAR Description[LINE_LEN];
    WCHAR MfgName[LINE_LEN];
    WCHAR ProviderName[LINE_LEN];
};
static_assert(sizeof(SP_DRVINFO_DATA_V1_W) == 1552);

struct SP_DRVINFO_DATA_V2_W {
    DWORD cbSize;
    DWORD DriverType;
    ULONG_PTR Reserved;
    WCHAR Description[LINE_LEN];
    WCHAR MfgName[LINE_LEN];
    WCHAR ProviderName[LINE_LEN];
    FILETIME DriverDate;
    DWORDLONG DriverVersion;
};
using SP_DRVINFO_DATA_W = SP_DRVINFO_DATA_V2_W;
using PSP_DRVINFO_DATA_W = SP_DRVINFO_DATA_V2_W*;
using PSP_DRVINFO_DATA = PSP_DRVINFO_DATA_W;
static_assert(sizeof(SP_DRVINFO_DATA_V2_W) == 1568);

// Device setup classes.
inline constexpr GUID GUID_DEVCLASS_KEYBOARD{
    0x4d36e96b, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
inline constexpr GUID GUID_DEVCLASS_MOUSE{
    0x4d36e96f, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
inline constexpr GUID GUID_DEVCLASS_HIDCLASS{
    0x745a17a0, 0x74d3, 0x11d0, {0xb6, 0xfe, 0x00, 0xa0, 0xc9, 0x0f, 0x57, 0xda}};

constexpr DWORD DIGCF_DEFAULT = 0x00000001;
constexpr DWORD DIGCF_PRESENT = 0x00000002;
constexpr DWORD DIGCF_ALLCLASSES = 0x00000004;
constexpr DWORD DIGCF_PROFILE = 0x00000008;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x00000010;

constexpr DWORD SPDRP_DEVICEDESC = 0x00000000;
constexpr DWORD SPDRP_HARDWAREID = 0x00000001;
constexpr DWORD SPDRP_COMPATIBLEIDS = 0x00000002;
constexpr DWORD SPDRP_SERVICE = 0x00000004;
constexpr DWORD SPDRP_CLASS = 0x00000007;
constexpr DWORD SPDRP_CLASSGUID = 0x00000008;
constexpr DWORD SPDRP_DRIVER = 0x00000009;
constexpr DWORD SPDRP_MFG = 0x0000000B;
constexpr DWORD SPDRP_FRIENDLYNAME = 0x0000000C;
constexpr DWORD SPDRP_UPPERFILTERS = 0x00000011;
constexpr DWORD SPDRP_LOWERFILTERS = 0x00000012;
constexpr DWORD SPDRP_MAXIMUM_PROPERTY = 0x00000025;

constexpr DWORD SPCRP_UPPERFILTERS = 0x00000011;
constexpr DWORD SPCRP_LOWERFILTERS = 0x00000012;

constexpr DWORD DIOCR_INSTALLER = 0x00000001;
constexpr DWORD DIOCR_INTERFACE = 0x00000002;

constexpr DWORD DIOD_INHERIT_CLASSDRVS = 0x00000002;
constexpr DWORD DIOD_CANCEL_REMOVE = 0x00000004;

constexpr DWORD SPDIT_NODRIVER = 0x00000000;
constexpr DWORD SPDIT_CLASSDRIVER = 0x00000001;
constexpr DWORD SPDIT_COMPATDRIVER = 0x00000002;

constexpr DWORD DI_NEEDRESTART = 0x00000080;
constexpr DWORD DI_NEEDREBOOT = 0x00000100;
constexpr DWORD DI_QUIETINSTALL = 0x00800000;

constexpr DWORD DIIDFLAG_SHOWSEARCHUI = 0x00000001;
constexpr DWORD DIIDFLAG_NOFINISHINSTALLUI = 0x00000002;
constexpr DWORD DIIDFLAG_INSTALLNULLDRIVER = 0x00000004;
constexpr DWORD DIIDFLAG_BITS = 0x00000007;

// SetupAPI's own error codes: customer-defined error space with the error severity.
constexpr DWORD APPLICATION_ERROR_MASK = 0x20000000;
constexpr DWORD ERROR_SEVERITY_ERROR = 0xC0000000;
constexpr DWORD ERROR_CLASS_MISMATCH = APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | 0x201;
constexpr DWORD ERROR_NO_DRIVER_SELECTED = APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | 0x203;
constexpr DWORD ERROR_INVALID_DEVINST_NAME = APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | 0x205;
constexpr DWORD ERROR_INVALID_CLASS = APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | 0x206;
constexpr DWORD ERROR_INVALID_REG_PROPERTY = APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | 0x209;
constexpr DWORD ERROR_NO_SUCH_DEVINST = APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | 0x20B;
constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;

// Configuration manager results, devnode status bits and problem numbers.
constexpr CONFIGRET CR_SUCCESS = 0x00000000;
constexpr CONFIGRET CR_INVALID_POINTER = 0x00000003;
constexpr CONFIGRET CR_INVALID_FLAG = 0x00000004;
constexpr CONFIGRET CR_INVALID_DEVNODE = 0x00000005;
constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0x0000000D;
constexpr ULONG DN_DRIVER_LOADED = 0x00000002;
constexpr ULONG DN_STARTED = 0x00000008;
constexpr ULONG DN_HAS_PROBLEM = 0x00000400;
constexpr ULONG DN_DISABLEABLE = 0x00002000;
constexpr ULONG CM_PROB_NEED_RESTART = 0x0000000E;
constexpr ULONG CM_PROB_DISABLED = 0x00000016;

HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID* class_guid, PCWSTR enumerator, HWND parent, DWORD flags);
HDEVINFO WINAPI SetupDiCreateDeviceInfoList(const GUID* class_guid, HWND parent);
BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO set);
BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA device);
BOOL WINAPI SetupDiOpenDeviceInfoW(HDEVINFO set, PCWSTR instance_id, HWND parent, DWORD flags,
                                   PSP_DEVINFO_DATA device);
BOOL WINAPI SetupDiGetDeviceInstanceIdW(HDEVINFO set, PSP_DEVINFO_DATA device, PWSTR buffer, DWORD size,
                                        PDWORD required_size);
BOOL WINAPI SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, PSP_DEVINFO_DATA device, DWORD property,
                                              PDWORD type, PBYTE buffer, DWORD size, PDWORD required_size);
BOOL WINAPI SetupDiGetClassRegistryPropertyW(const GUID* class_guid, DWORD property, PDWORD type,
                                             PBYTE buffer, DWORD size, PDWORD required_size,
                                             PCWSTR machine_name, PVOID reserved);
HKEY WINAPI SetupDiOpenClassRegKeyExW(const GUID* class_guid, REGSAM desired, DWORD flags,
                                      PCWSTR machine_name, PVOID reserved);
BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA device, const GUID* interface_guid,
                                        DWORD index, PSP_DEVICE_INTERFACE_DATA interface_data);
BOOL WINAPI SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interface_data,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detail_size,
                                             PDWORD required_size, PSP_DEVINFO_DATA device);
BOOL WINAPI SetupDiGetDeviceInstallParamsW(HDEVINFO set, PSP_DEVINFO_DATA device,
                                           PSP_DEVINSTALL_PARAMS_W params);
BOOL WINAPI SetupDiSetDeviceInstallParamsW(HDEVINFO set, PSP_DEVINFO_DATA device,
                                           PSP_DEVINSTALL_PARAMS_W params);
BOOL WINAPI SetupDiBuildDriverInfoList(HDEVINFO set, PSP_DEVINFO_DATA device, DWORD driver_type);
BOOL WINAPI SetupDiEnumDriverInfoW(HDEVINFO set, PSP_DEVINFO_DATA device, DWORD driver_type, DWORD index,
                                   PSP_DRVINFO_DATA_W driver);
BOOL WINAPI SetupDiDestroyDriverInfoList(HDEVINFO set, PSP_DEVINFO_DATA device, DWORD driver_type);

// newdev: installs a driver of the device's driver list on the device.
BOOL WINAPI DiInstallDevice(HWND parent, HDEVINFO set, PSP_DEVINFO_DATA device, PSP_DRVINFO_DATA driver,
                            DWORD flags, PBOOL need_reboot);

// cfgmgr32
CONFIGRET WINAPI CM_Get_DevNode_Status(PULONG status, PULONG problem_number, DEVINST devnode, ULONG flags);
