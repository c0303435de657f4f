// winedrive: gives a drive letter to a Unix device through Wine's mount manager, takes it away
// again, and shows what Windows programs are told about it, for the tests of drives that come
// and go while the dialog is open.
//
//   winedrive define LETTER DEVICE [MOUNTPOINT] [--announce]
//                                                 LETTER: a CD-ROM drive on the Unix DEVICE;
//                                                 prints it as query does; --announce: then
//                                                 broadcast arrival LETTER
//   winedrive remove LETTER [--announce]          the letter undefined (--announce: then
//                                                 broadcast removal LETTER)
//   winedrive query LETTER                        "TYPE DEVICE MOUNTPOINT" as the manager has it
//   winedrive broadcast arrival|removal LETTER [media]
//                                                 WM_DEVICECHANGE of a volume, as Windows sends
//                                                 it (with DBTF_MEDIA: as Wine's mount
//                                                 manager sends it for its own devices)
//   winedrive broadcast devnodes                  WM_DEVICECHANGE DBT_DEVNODES_CHANGED
//   winedrive listen SECONDS                      a top-level window that prints, one a line,
//                                                 every WM_DEVICECHANGE it receives
//
// Exit code 0 when done, 1 when the mount manager refused (its status on standard error),
// 2 for a bad command line.
#include <windows.h>
// after windows.h, which they need
#include <dbt.h>
#include <winioctl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Wine's own requests to its mount manager (include/ddk/mountmgr.h of Wine).
constexpr ULONG kMountMgrType = 'm';
constexpr DWORD kDefineUnixDrive =
    CTL_CODE(kMountMgrType, 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
constexpr DWORD kQueryUnixDrive = CTL_CODE(kMountMgrType, 33, METHOD_BUFFERED, FILE_READ_ACCESS);

struct UnixDrive {
  ULONG size;
  ULONG type;
  ULONG fsType;
  DWORD serial;
  ULONGLONG unixDev;
  WCHAR letter;
  USHORT mountPointOffset;
  USHORT deviceOffset;
  USHORT labelOffset;
};

int Usage() {
  std::fputs(
      "usage: winedrive define LETTER DEVICE [MOUNTPOINT] [--announce] |\n"
      "                 remove LETTER [--announce] | query LETTER |\n"
      "                 broadcast arrival|removal LETTER [media] | broadcast devnodes |\n"
      "                 listen SECONDS\n",
      stderr);
  return 2;
}

bool Letter(const char* text, char* letter) {
  const char c = static_cast<char>(text[0] & ~0x20);
  if (c < 'A' || c > 'Z' || (text[1] != '\0' && (text[1] != ':' || text[2] != '\0'))) {
    return false;
  }
  *letter = c;
  return true;
}

HANDLE OpenManager() {
  return CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// One request to the manager: the record, then the two Unix paths it points at.
int Define(char letter, ULONG type, const char* device, const char* mountPoint) {
  std::vector<char> buffer(sizeof(UnixDrive));
  auto append = [&buffer](const char* text) -> USHORT {
    if (text == nullptr) return 0;
    const auto offset = static_cast<USHORT>(buffer.size());
    buffer.insert(buffer.end(), text, text + std::strlen(text) + 1);
    return offset;
  };
  const USHORT deviceOffset = append(device);
  const USHORT mountOffset = append(mountPoint);
  UnixDrive drive{};
  drive.size = static_cast<ULONG>(buffer.size());
  drive.type = type;
  drive.letter = static_cast<WCHAR>(letter - 'A' + 'a');
  drive.deviceOffset = deviceOffset;
  drive.mountPointOffset = mountOffset;
  std::memcpy(buffer.data(), &drive, sizeof(drive));

  HANDLE manager = OpenManager();
  if (manager == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "winedrive: no mount manager (error %lu)\n", GetLastError());
    return 1;
  }
  DWORD returned = 0;
  const BOOL ok =
      DeviceIoControl(manager, kDefineUnixDrive, buffer.data(), static_cast<DWORD>(buffer.size()),
                      nullptr, 0, &returned, nullptr);
  const DWORD error = GetLastError();
  CloseHandle(manager);
  if (!ok) {
    std::fprintf(stderr, "winedrive: the mount manager refused %c: (error %lu)\n", letter, error);
    return 1;
  }
  return 0;
}

int Query(char letter) {
  std::vector<char> buffer(4096);
  UnixDrive drive{};
  drive.size = sizeof(drive);
  drive.letter = static_cast<WCHAR>(letter - 'A' + 'a');
  std::memcpy(buffer.data(), &drive, sizeof(drive));
  HANDLE manager = OpenManager();
  if (manager == INVALID_HANDLE_VALUE) return 1;
  DWORD returned = 0;
  const BOOL ok =
      DeviceIoControl(manager, kQueryUnixDrive, buffer.data(), sizeof(drive), buffer.data(),
                      static_cast<DWORD>(buffer.size()), &returned, nullptr);
  CloseHandle(manager);
  if (!ok) {
    std::printf("none\n");
    return 1;
  }
  std::memcpy(&drive, buffer.data(), sizeof(drive));
  auto text = [&buffer, returned](USHORT offset) -> std::string {
    return offset != 0 && offset < returned ? std::string(buffer.data() + offset) : "-";
  };
  std::printf("%lu %s %s\n", drive.type, text(drive.deviceOffset).c_str(),
              text(drive.mountPointOffset).c_str());
  return 0;
}

// What the system sends every top-level window when a volume comes or goes: a volume
// broadcast naming the letter, with no flags (a drive; DBTF_MEDIA, which Wine's mount
// manager sets for its own, would say a disc). Sent, not posted, as Wine's mount manager
// sends its own: a window whose thread does not answer within 2 s misses it.
int Broadcast(WPARAM event, char letter, WORD flags) {
  DEV_BROADCAST_VOLUME volume{};
  volume.dbcv_size = sizeof(volume);
  volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
  volume.dbcv_unitmask = letter != 0 ? 1u << (letter - 'A') : 0;
  volume.dbcv_flags = flags;
  DWORD recipients = BSM_APPLICATIONS;
  const LPARAM data = event == DBT_DEVNODES_CHANGED ? 0 : reinterpret_cast<LPARAM>(&volume);
  const long sent = BroadcastSystemMessageW(BSF_QUERY | BSF_FORCEIFHUNG, &recipients,
                                            WM_DEVICECHANGE, event, data);
  if (sent <= 0) {
    std::fprintf(stderr, "winedrive: the broadcast failed (error %lu)\n", GetLastError());
    return 1;
  }
  return 0;
}

LRESULT CALLBACK ListenProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DEVICECHANGE) {
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (header != nullptr && header->dbch_devicetype == DBT_DEVTYP_VOLUME) {
      const auto* volume = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(lParam);
      std::printf("event=0x%04x volume unitmask=0x%08lx flags=0x%x\n",
                  static_cast<unsigned>(wParam), volume->dbcv_unitmask,
                  static_cast<unsigned>(volume->dbcv_flags));
    } else if (header != nullptr) {
      std::printf("event=0x%04x devicetype=%lu\n", static_cast<unsigned>(wParam),
                  header->dbch_devicetype);
    } else {
      std::printf("event=0x%04x\n", static_cast<unsigned>(wParam));
    }
    std::fflush(stdout);
    return TRUE;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

int Listen(double seconds) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = ListenProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"winedrive-listener";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowW(L"winedrive-listener", L"winedrive listener", WS_OVERLAPPED, 0, 0, 10,
                              10, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (window == nullptr) return 1;
  std::printf("listening\n");
  std::fflush(stdout);
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
  for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  DestroyWindow(window);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  // One process for the letter and its broadcast: a start costs seconds in a slow guest.
  const bool announce = argc > 3 && std::string(argv[argc - 1]) == "--announce";
  const int words = announce ? argc - 1 : argc;
  char letter = 0;
  if (command == "define" && (words == 4 || words == 5) && Letter(argv[2], &letter)) {
    if (Define(letter, DRIVE_CDROM, argv[3], words == 5 ? argv[4] : nullptr) != 0) return 1;
    if (Query(letter) != 0) return 1;
    return announce ? Broadcast(DBT_DEVICEARRIVAL, letter, 0) : 0;
  }
  if (command == "remove" && words == 3 && Letter(argv[2], &letter)) {
    if (Define(letter, DRIVE_NO_ROOT_DIR, nullptr, nullptr) != 0) return 1;
    return announce ? Broadcast(DBT_DEVICEREMOVECOMPLETE, letter, 0) : 0;
  }
  if (command == "query" && argc == 3 && Letter(argv[2], &letter)) return Query(letter);
  if (command == "broadcast" && argc == 3 && std::string(argv[2]) == "devnodes") {
    return Broadcast(DBT_DEVNODES_CHANGED, 0, 0);
  }
  const bool media = argc == 5 && std::string(argv[4]) == "media";
  if (command == "broadcast" && (argc == 4 || media) && Letter(argv[3], &letter)) {
    const std::string event = argv[2];
    const WORD flags = media ? DBTF_MEDIA : 0;
    if (event == "arrival") return Broadcast(DBT_DEVICEARRIVAL, letter, flags);
    if (event == "removal") return Broadcast(DBT_DEVICEREMOVECOMPLETE, letter, flags);
  }
  if (command == "listen" && argc == 3) return Listen(std::atof(argv[2]));
  return Usage();
}
