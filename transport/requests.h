// The request builders, one per command shape.
#pragma once

#include <cstdint>

// Request builders: each fills a 12-byte CDB and calls SendPassThrough.
int IssueTestUnitReady();
int IssueFullInquiry();
int IssueReadBuffer(std::uint8_t id, std::uint8_t mode, std::uint32_t offset, std::uint32_t length);
int IssueWriteBuffer(std::uint8_t id, std::uint8_t mode, std::uint32_t offset,
                     std::uint32_t length);
int IssueReadIdentity();
int IssueReadDiscInformation();
int IssueReadTrackInformation(std::uint8_t type, std::uint32_t number, std::uint32_t length);
int IssueReadToc();
int IssueGetEventStatus();
int IssueRawCdb(const std::uint8_t cdb[12], std::uint32_t length, std::int32_t direction);
