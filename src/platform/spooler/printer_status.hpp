#pragma once
// A printer's status word: the Windows spooler's PRINTER_STATUS_* bits. Every
// spooler client reports its printers' conditions in these bits, so one rule
// (docrender's printer state) reads them the same way on every platform.

#include <cstdint>

namespace zv::spooler::status {

inline constexpr std::uint32_t paused = 0x1;
inline constexpr std::uint32_t error = 0x2;
inline constexpr std::uint32_t pending_deletion = 0x4;
inline constexpr std::uint32_t paper_jam = 0x8;
inline constexpr std::uint32_t paper_out = 0x10;
inline constexpr std::uint32_t manual_feed = 0x20;
inline constexpr std::uint32_t paper_problem = 0x40;
inline constexpr std::uint32_t offline = 0x80;
inline constexpr std::uint32_t io_active = 0x100;
inline constexpr std::uint32_t busy = 0x200;
inline constexpr std::uint32_t printing = 0x400;
inline constexpr std::uint32_t output_bin_full = 0x800;
inline constexpr std::uint32_t not_available = 0x1000;
inline constexpr std::uint32_t waiting = 0x2000;
inline constexpr std::uint32_t processing = 0x4000;
inline constexpr std::uint32_t initializing = 0x8000;
inline constexpr std::uint32_t warming_up = 0x10000;
inline constexpr std::uint32_t toner_low = 0x20000;
inline constexpr std::uint32_t no_toner = 0x40000;
inline constexpr std::uint32_t page_punt = 0x80000;
inline constexpr std::uint32_t user_intervention = 0x100000;
inline constexpr std::uint32_t out_of_memory = 0x200000;
inline constexpr std::uint32_t door_open = 0x400000;
inline constexpr std::uint32_t server_unknown = 0x800000;
inline constexpr std::uint32_t power_save = 0x1000000;

}  // namespace zv::spooler::status
