/* guiprobe: a window for the QEMU Wine guest to show, screenshot and find (see findwin.c).
 * Shows a message box titled "vdu-guiprobe" and exits with the button's code (IDOK = 1).
 */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show) {
  (void)instance;
  (void)previous;
  (void)command_line;
  (void)show;
  return MessageBoxA(NULL, "QEMU guest GUI probe: this box is up.", "vdu-guiprobe",
                     MB_OK | MB_ICONINFORMATION);
}
