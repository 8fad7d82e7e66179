/*
 * Writes a backup's manifest as JSON, reads it back with checks on its fields, and builds and
 * parses the time-stamped backup names. What backup_file_name puts together from a UTC time,
 * backup_name_time takes apart again. The JSON has a second use: manifest_key.cpp computes
 * signatures over the output of manifest_text, so a change to its field order, indentation or
 * optional fields makes earlier signatures stop matching.
 */
#include "backup/manifest.hpp"

#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "common/clock_text.hpp"

namespace zv::backup {

namespace {

constexpr std::string_view name_prefix = "zentavo-books-";
constexpr std::string_view name_suffix = ".sql.gz";

// False for empty text, so a name ending in a bare "-" is refused before nth[0] is read.
bool digits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return !text.empty();
}

// Expects text that digits() has accepted; the longest given here is a four-digit year, so int
// cannot overflow.
int number(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

std::uint64_t Manifest::total_rows() const {
  std::uint64_t sum = 0;
  for (const auto& t : tables) sum += t.rows;
  return sum;
}

std::string stamp(std::int64_t seconds) {
  const CivilTime c = civil_time(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02u-%02u%02u%02u", c.year, c.month, c.day, c.hour,
                c.minute, c.second);
  return text;
}

std::string backup_file_name(std::int64_t made_at, int nth) {
  return std::string(name_prefix) + stamp(made_at) +
         (nth > 1 ? "-" + std::to_string(nth) : std::string()) + std::string(name_suffix);
}

std::string manifest_file_name(std::string_view backup_name) {
  return std::string(backup_name) + ".json";
}

std::optional<std::int64_t> backup_name_time(std::string_view name) {
  if (!name.starts_with(name_prefix) || !name.ends_with(name_suffix)) return std::nullopt;
  name.remove_prefix(name_prefix.size());
  name.remove_suffix(name_suffix.size());
  // YYYYMMDD-HHMMSS, and -N (2 to 99) for a later one of the same second
  if (name.size() > 15 && name[15] == '-') {
    const auto nth = name.substr(16);
    // The first backup of a second carries no number, so "-1" is refused, as are "-02" and "-100".
    if (!digits(nth) || nth.size() > 2 || nth[0] == '0' || nth == "1") return std::nullopt;
    name = name.substr(0, 15);
  }
  if (name.size() != 15 || name[8] != '-' || !digits(name.substr(0, 8)) ||
      !digits(name.substr(9)))
    return std::nullopt;
  using namespace std::chrono;
  const year_month_day ymd{year(number(name.substr(0, 4))), month(number(name.substr(4, 2))),
                           day(number(name.substr(6, 2)))};
  const int h = number(name.substr(9, 2)), m = number(name.substr(11, 2)),
            s = number(name.substr(13, 2));
  // ok() refuses days the calendar lacks, such as 20260230, which the digit checks let through.
  if (!ymd.ok() || h > 23 || m > 59 || s > 59) return std::nullopt;
  // sys_days counts in UTC, as stamp does: "20261215-042600" is day 20802 plus 15960 seconds,
  // which gives 1797308760.
  const auto at = sys_days(ymd) + hours(h) + minutes(m) + seconds(s);
  return at.time_since_epoch().count();
}

std::string manifest_text(const Manifest& m) {
  nlohmann::ordered_json tables = nlohmann::ordered_json::array();
  for (const auto& t : m.tables) tables.push_back({{"table", t.table}, {"rows", t.rows}});
  // An ordered object keeps this order of insertion; plain json would sort the keys and change the
  // text that is signed.
  nlohmann::ordered_json json = {
      {"madeAt", m.made_at},         {"programVersion", m.program_version},
      {"serverVersion", m.server_version}, {"size", m.size},
      {"sha256", m.sha256},          {"tables", std::move(tables)},
  };
  // Fields without a value are left out rather than written as null, so a manifest that lacks them
  // gives the same text after being read and written again.
  if (m.text_size) json["textSize"] = *m.text_size;
  if (m.restore_checked_at) {
    json["restoreCheckedAt"] = *m.restore_checked_at;
    json["restoreCheckFailed"] = m.restore_check_failed;
    json["restoreCheckMessage"] = m.restore_check_message;
  }
  if (!m.signature.empty()) json["signature"] = m.signature;
  // Without the replace handler, dump throws on a string that is not valid UTF-8.
  return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

Result<Manifest> parse_manifest(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return fail("The backup's manifest is not readable.");
  const auto bad = [] { return fail("The backup's manifest is incomplete."); };
  Manifest m;
  const auto integer = [&](const char* key) { return json.contains(key) && json[key].is_number_integer(); };
  const auto string = [&](const char* key) { return json.contains(key) && json[key].is_string(); };
  if (!integer("madeAt") || !integer("size") || !string("programVersion") ||
      !string("serverVersion") || !string("sha256") || !json.contains("tables") ||
      !json["tables"].is_array())
    return bad();
  m.made_at = json["madeAt"].get<std::int64_t>();
  // is_number_integer holds for negative numbers too, so the size needs its own test before it is
  // read as unsigned.
  if (json["size"].is_number_unsigned()) m.size = json["size"].get<std::uint64_t>();
  else return bad();
  m.program_version = json["programVersion"].get<std::string>();
  m.server_version = json["serverVersion"].get<std::string>();
  m.sha256 = json["sha256"].get<std::string>();
  if (m.sha256.size() != 64) return bad();
  for (const auto& t : json["tables"]) {
    if (!t.is_object() || !t.contains("table") || !t["table"].is_string() ||
        !t.contains("rows") || !t["rows"].is_number_unsigned())
      return bad();
    m.tables.push_back({t["table"].get<std::string>(), t["rows"].get<std::uint64_t>()});
  }
  if (json.contains("textSize")) {
    // An absent textSize is accepted but a malformed one refuses the manifest; a restoreCheckedAt
    // that is no integer is instead read as no check.
    if (!json["textSize"].is_number_unsigned()) return bad();
    m.text_size = json["textSize"].get<std::uint64_t>();
  }
  if (integer("restoreCheckedAt")) {
    m.restore_checked_at = json["restoreCheckedAt"].get<std::int64_t>();
    m.restore_check_failed =
        json.contains("restoreCheckFailed") && json["restoreCheckFailed"].is_boolean() &&
        json["restoreCheckFailed"].get<bool>();
    if (string("restoreCheckMessage"))
      m.restore_check_message = json["restoreCheckMessage"].get<std::string>();
  }
  if (string("signature")) m.signature = json["signature"].get<std::string>();
  return m;
}

}  // namespace zv::backup
