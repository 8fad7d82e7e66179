#include <windows.h>
#include <dpapi.h>

#include <memory>

#include "platform/protect/protect.hpp"
#include "platform/protect/protect_messages.hpp"

// Windows: the system's data protection for the current user
// (CryptProtectData), which only this user on this computer can undo. The
// blob is the system's own; Windows keeps the user's keys.

namespace zv::platform {

namespace {

// What the protected bytes are labelled with inside the blob.
constexpr const wchar_t* kDescription = L"Zentavo secret";

struct LocalFreeDeleter {
  void operator()(BYTE* p) const { LocalFree(p); }
};

DATA_BLOB view(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

}  // namespace

Result<std::string> protect_for_user(std::string_view plain) {
  if (plain.size() > 0x7FFFFFFF) return fail("the data to protect is too large");
  DATA_BLOB in = view(plain);
  DATA_BLOB out{};
  if (!CryptProtectData(&in, kDescription, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return fail("the data could not be protected for this user (Windows error " +
                std::to_string(GetLastError()) + ")");
  std::unique_ptr<BYTE, LocalFreeDeleter> owned(out.pbData);
  return std::string(reinterpret_cast<const char*>(out.pbData), out.cbData);
}

Result<std::string> unprotect_for_user(std::string_view blob) {
  if (blob.empty()) return fail(protect_messages::empty);
  if (blob.size() > 0x7FFFFFFF) return fail("the protected data is damaged (too large)");
  DATA_BLOB in = view(blob);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return fail(protect_messages::foreign);
  std::unique_ptr<BYTE, LocalFreeDeleter> owned(out.pbData);
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  return plain;
}

}  // namespace zv::platform
