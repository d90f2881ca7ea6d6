// Simple MAPI as the library sees it: the message shapes, the result codes and flags,
// and a provider that logs on, sends and logs off. The desktop's mail composer is the
// default provider; tests hand a recording one to the mail sender instead.
#pragma once

#include <cstdint>

namespace quelbar::platform {

using MapiResult = std::uint32_t;
using MapiSession = std::uintptr_t;
using WindowHandle = std::uintptr_t;

inline constexpr MapiResult SUCCESS_SUCCESS = 0;
inline constexpr MapiResult MAPI_USER_ABORT = 1;
inline constexpr MapiResult MAPI_E_FAILURE = 2;
inline constexpr MapiResult MAPI_E_LOGON_FAILURE = 3;
inline constexpr MapiResult MAPI_E_INSUFFICIENT_MEMORY = 5;
inline constexpr MapiResult MAPI_E_TOO_MANY_FILES = 9;
inline constexpr MapiResult MAPI_E_TOO_MANY_RECIPIENTS = 10;
inline constexpr MapiResult MAPI_E_ATTACHMENT_NOT_FOUND = 11;
inline constexpr MapiResult MAPI_E_ATTACHMENT_OPEN_FAILURE = 12;
inline constexpr MapiResult MAPI_E_UNKNOWN_RECIPIENT = 14;
inline constexpr MapiResult MAPI_E_BAD_RECIPTYPE = 15;
inline constexpr MapiResult MAPI_E_TEXT_TOO_LARGE = 18;
inline constexpr MapiResult MAPI_E_INVALID_SESSION = 19;
inline constexpr MapiResult MAPI_E_AMBIGUOUS_RECIPIENT = 21;
inline constexpr MapiResult MAPI_E_INVALID_RECIPS = 25;

// Recipient classes.
inline constexpr std::uint32_t MAPI_ORIG = 0;
inline constexpr std::uint32_t MAPI_TO = 1;
inline constexpr std::uint32_t MAPI_CC = 2;
inline constexpr std::uint32_t MAPI_BCC = 3;

// Flags of logon and send.
inline constexpr std::uint32_t MAPI_LOGON_UI = 0x1;
inline constexpr std::uint32_t MAPI_NEW_SESSION = 0x2;
inline constexpr std::uint32_t MAPI_DIALOG = 0x8;

// An attachment position that places the file outside the body text.
inline constexpr std::uint32_t kNoPosition = 0xFFFFFFFF;

// Texts are NUL-terminated byte strings in the Windows-1252 code page; a provider
// converts them where they leave the process. Null pointers stand for "not given".
struct MapiRecipDesc {
  std::uint32_t reserved = 0;
  std::uint32_t recipClass = MAPI_ORIG;
  const char* name = nullptr;
  const char* address = nullptr;
  std::uint32_t entryIdSize = 0;
  const void* entryId = nullptr;
};

struct MapiFileDesc {
  std::uint32_t reserved = 0;
  std::uint32_t flags = 0;
  std::uint32_t position = 0;
  const char* pathName = nullptr;
  const char* fileName = nullptr;  // the name shown in the message
  const void* fileType = nullptr;
};

struct MapiMessage {
  std::uint32_t reserved = 0;
  const char* subject = nullptr;
  const char* noteText = nullptr;
  const char* messageType = nullptr;
  const char* dateReceived = nullptr;
  const char* conversationId = nullptr;
  std::uint32_t flags = 0;
  const MapiRecipDesc* originator = nullptr;
  std::uint32_t recipCount = 0;
  const MapiRecipDesc* recips = nullptr;
  std::uint32_t fileCount = 0;
  const MapiFileDesc* files = nullptr;
};

class MapiProvider {
 public:
  virtual ~MapiProvider();
  virtual MapiResult Logon(WindowHandle parent, const char* profileName, const char* password,
                           std::uint32_t flags, MapiSession& session) = 0;
  // Returns once the message is handed over (or refused); the message's texts and
  // arrays need only live for the call.
  virtual MapiResult SendMail(MapiSession session, WindowHandle parent, const MapiMessage& message,
                              std::uint32_t flags) = 0;
  virtual MapiResult Logoff(MapiSession session, WindowHandle parent, std::uint32_t flags) = 0;
};

// The desktop's mail composer, reached through xdg-email.
MapiProvider& DefaultMapiProvider();

}  // namespace quelbar::platform
