/*
 * Maps the three sense bytes of a failed command to a SENSE_CLASS value by searching a small
 * constant table from the top.
 */
#include "transport/sense.h"

#include <algorithm>
#include <iterator>

int ClassifySense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  struct Row {
    std::uint8_t key, asc, ascq;
    int sense;  // cppcheck-suppress unusedStructMember
  };
  static constexpr Row kTable[] = {
      {0x00, 0x00, 0x00, SENSE_CLASS_NONE},
      {0x02, 0x04, 0x01, SENSE_CLASS_BECOMING_READY},
      {0x02, 0x04, 0x02, SENSE_CLASS_INIT_REQUIRED},
      {0x02, 0x3A, 0x00, SENSE_CLASS_NO_MEDIUM},
      {0x02, 0x3A, 0x01, SENSE_CLASS_NO_MEDIUM_TRAY_CLOSED},
      {0x02, 0x3A, 0x02, SENSE_CLASS_NO_MEDIUM_TRAY_OPEN},
      {0x04, 0x08, 0x01, SENSE_CLASS_COMM_TIMEOUT},
      {0x04, 0x4C, 0x00, SENSE_CLASS_SELF_CONFIG_FAILED},
      {0x06, 0x28, 0x00, SENSE_CLASS_MEDIUM_CHANGED},
      {0x06, 0x29, 0x00, SENSE_CLASS_RESET},
  };
  const auto* row = std::find_if(std::begin(kTable), std::end(kTable), [&](const Row& r) {
    return r.key == key && r.asc == asc && r.ascq == ascq;
  });
  // A near match does not count: 02/3A/01 gives SENSE_CLASS_NO_MEDIUM_TRAY_CLOSED, but 02/3A/03
  // has no row and gives SENSE_CLASS_OTHER.
  return row != std::end(kTable) ? row->sense : SENSE_CLASS_OTHER;
}
