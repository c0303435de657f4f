/*
 * Defines the transport's shared globals, starting with no buffers and no open drive.
 */
#include "transport/command_record.h"

DriveCommandRecord DriveCommandBlock{};
std::uint8_t* InBuffer = nullptr;
std::uint8_t* OutBuffer = nullptr;
DeviceHandle DriveHandle = kInvalidDeviceHandle;
PassThroughBlock PassThroughRequest{};
