#pragma once
#include <cstdint>
#include <functional>
#include <string_view>

// Walks the FILE_NOTIFY_INFORMATION records of a completed change read, in buffer order, and
// calls `visit` with each record's action and name. A record that would reach past the bytes
// the read delivered ends the walk.
void WalkNotifyRecords(const unsigned char* buffer, uint32_t bytes,
                       const std::function<void(uint32_t action, std::u16string_view name)>& visit);
