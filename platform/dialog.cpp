/*
 * Base dialog defaults: init binds the controls and succeeds, and window messages stay unhandled.
 */
#include "platform/dialog.h"

bool ModalDialog::OnInitDialog() {
  DoDataExchange();
  return true;
}

bool ModalDialog::OnMessage(std::uint32_t /*message*/, std::uintptr_t /*wParam*/,
                            std::intptr_t /*lParam*/, std::intptr_t& /*result*/) {
  return false;
}
