/* idle: waits until killed. Run in a Wine prefix, it keeps the prefix's wineserver and its
 * services up, so that every later program of the guest starts warm (without it Wine shuts
 * them down when the last program ends, and the next start pays for them again). */
#include <windows.h>

int main(void) {
  Sleep(INFINITE);
  return 0;
}
