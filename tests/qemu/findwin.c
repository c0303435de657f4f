/* findwin: finds a top-level window by its title from a second program in the same Wine
 * prefix, the way the UI driver will find the utility's dialog.
 *
 *   findwin TITLE [SECONDS] [--press-ok]
 *
 * Waits up to SECONDS (default 30) for the window, then prints
 *   found=1 hwnd=0x... rect=X Y W H
 *   child class=... id=N text=...      (one line per child window)
 * and with --press-ok sends it IDOK, which closes a message box. Prints found=0 and exits 1
 * when no such window came up.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static BOOL CALLBACK print_child(HWND child, LPARAM unused) {
  char name[64] = "", text[256] = "";
  (void)unused;
  GetClassNameA(child, name, sizeof name);
  GetWindowTextA(child, text, sizeof text);
  printf("child class=%s id=%d text=%s\n", name, GetDlgCtrlID(child), text);
  return TRUE;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: findwin TITLE [SECONDS] [--press-ok]\n");
    return 3;
  }
  int seconds = argc > 2 && strcmp(argv[2], "--press-ok") != 0 ? atoi(argv[2]) : 30;
  int press = strcmp(argv[argc - 1], "--press-ok") == 0;

  HWND window = NULL;
  DWORD start = GetTickCount();
  while ((window = FindWindowA(NULL, argv[1])) == NULL) {
    if (GetTickCount() - start > (DWORD)seconds * 1000) {
      printf("found=0\n");
      return 1;
    }
    Sleep(100);
  }
  /* Found before its first paint is possible: give it a moment to show and lay out. */
  start = GetTickCount();
  while (!IsWindowVisible(window) && GetTickCount() - start < 5000) Sleep(100);
  Sleep(500);
  RECT rect;
  GetWindowRect(window, &rect);
  printf("found=1 hwnd=%p rect=%ld %ld %ld %ld\n", (void*)window, rect.left, rect.top,
         rect.right - rect.left, rect.bottom - rect.top);
  EnumChildWindows(window, print_child, 0);
  fflush(stdout);
  if (press) PostMessageA(window, WM_COMMAND, IDOK, 0);
  return 0;
}
