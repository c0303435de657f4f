#include "discovery/discovery.h"

#include <cstring>
#include <string>

#include "res/resource.h"
#include "transport/drive_command.h"
#include "ui/main_dialog.h"

DriveEntry DriveList[kDriveListSize] = {};
std::int32_t SelectedDrive = 0;

const char* const FamilyIdentityTable[kFamilyIdentityEntries] = {VDU_FAMILY_IDENTITY};

int MatchesFamilyIdentity(const char* identity) {
  for (const char* entry : FamilyIdentityTable) {
    if (entry == nullptr) continue;
    if (*identity != '\0' && std::strstr(identity, entry) != nullptr) return 1;
  }
  return 0;
}

std::uint32_t CBaseDlg::DiscoverDrives() {
  DialogServices& ui = Ui();
  ui.ComboReset(IDC_DRIVE_LIST);
  std::uint32_t count = 0;
  if (InBuffer == nullptr) return 0;
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    std::memset(InBuffer, 0, 48);
    DriveCommandBlock.code = CMD_READ_IDENTITY;
    DriveCommandBlock.timeoutSeconds = 1;
    DriveHandle = OpenDrive(letter);
    if (DriveHandle == kInvalidDeviceHandle) continue;
    RunDriveCommand(*this);
    if (DriveCommandBlock.status == CMD_STATUS_GOOD) {
      InBuffer[48] = 0;
      const char* identity = reinterpret_cast<const char*>(InBuffer + 16);
      if (MatchesFamilyIdentity(identity) == 1) {
        std::memset(InBuffer, 0, 254);
        DriveCommandBlock.code = CMD_INQUIRY_FULL;
        DriveCommandBlock.timeoutSeconds = 2;
        RunDriveCommand(*this);
        InBuffer[45] = 0;
        std::string row{letter, ':', ' '};
        row += reinterpret_cast<const char*>(InBuffer + 8);
        ui.ComboAppend(IDC_DRIVE_LIST, row);
        DriveList[count].letter = letter;
        ++count;
      }
    }
    CloseDrive(&DriveHandle);
  }
  return count;
}
