// The version dialog opened from the system menu.
#pragma once

#include "platform/dialog.h"

class CAboutDlg : public ModalDialog {
 public:
  CAboutDlg();
  bool OnMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                 std::intptr_t& result) override;
};
