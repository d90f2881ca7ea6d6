/*
 * Collects recipients, attachments, subject and body; Send builds the descriptor arrays from them,
 * logs on for that one call, hands the message to the provider with its compose dialog, and logs
 * off before turning the provider's result into ResultText. The descriptors point into the
 * object's own strings through c_str, so those strings must stay unchanged while SendMail runs;
 * the arrays are kept until the next Send.
 */
#include "services/TqwSendMail.h"

#include "platform/mapi/SimpleMapi.h"
#include "services/TQWError.h"

namespace quelbar {

using namespace platform;

TqwSendMail::TqwSendMail() : TqwSendMail(DefaultMapiProvider()) {}

TqwSendMail::TqwSendMail(MapiProvider& provider) : provider(provider) {}

TqwSendMail::~TqwSendMail() = default;

void TqwSendMail::AddRecipient(const std::string& address, const std::string& name) {
  if (address.empty()) return;
  // The shown form becomes the descriptor's name, the only field of a recipient that Send fills.
  recipients.push_back(name.empty() ? address : name + " <" + address + ">");
}

void TqwSendMail::AddAttachment(const std::string& path, const std::string& shownName) {
  attachments.emplace_back(path, shownName);
}

void TqwSendMail::SetSubject(const std::string& text) { subject = text; }

void TqwSendMail::SetBody(const std::string& text) { body = text; }

bool TqwSendMail::Send() {
  // The session lives for this call only.
  MapiSession session = 0;
  // A failed logon gives false whatever its code, without ResultText; nothing has been built yet.
  if (provider.Logon(0, nullptr, nullptr, 0, session) != SUCCESS_SUCCESS) return false;

  MapiResult result;
  try {
    // Arrays from an earlier Send are released here, before new ones are made; an empty list
    // leaves its array null and its count and pointer unset by this code.
    recipDescs.reset();
    fileDescs.reset();

    MapiMessage message;
    message.subject = subject.c_str();
    message.noteText = body.c_str();
    if (!recipients.empty()) {
      recipDescs = std::make_unique<MapiRecipDesc[]>(recipients.size());
      for (std::size_t i = 0; i < recipients.size(); ++i) {
        recipDescs[i].recipClass = MAPI_TO;
        recipDescs[i].name = recipients[i].c_str();
      }
      // The counts are narrowed to 32 bits, as the message structure takes them.
      message.recipCount = static_cast<std::uint32_t>(recipients.size());
      message.recips = recipDescs.get();
    }
    if (!attachments.empty()) {
      fileDescs = std::make_unique<MapiFileDesc[]>(attachments.size());
      for (std::size_t i = 0; i < attachments.size(); ++i) {
        fileDescs[i].position = kNoPosition;
        fileDescs[i].pathName = attachments[i].first.c_str();
        fileDescs[i].fileName = attachments[i].second.c_str();
      }
      message.fileCount = static_cast<std::uint32_t>(attachments.size());
      message.files = fileDescs.get();
    }
    // No parent window: the library has none of its own to offer.
    result = provider.SendMail(0, 0, message, MAPI_LOGON_UI | MAPI_NEW_SESSION | MAPI_DIALOG);
  } catch (...) {
    // An exception on the way still logs the session off before it passes on.
    provider.Logoff(session, 0, 0);
    throw;
  }
  provider.Logoff(session, 0, 0);

  // The logoff has already happened, so a result that throws leaves no session open.
  const std::string text = ResultText(result);
  if (!text.empty()) throw TQWError(text);
  return true;
}

std::string TqwSendMail::ResultText(std::uint32_t code) {
  switch (code) {
    case SUCCESS_SUCCESS:
    // A user who discards the message in the dialog gives MAPI_USER_ABORT, which counts as a
    // handover.
    case MAPI_USER_ABORT:
      return "";
    case MAPI_E_FAILURE:
      return "One or more unspecified errors occurred; no message was sent.";
    case MAPI_E_LOGON_FAILURE:
      return "There was no default logon, and the user failed to log on successfully when the logon dialog box "
             "was displayed. No message was sent.";
    case MAPI_E_INSUFFICIENT_MEMORY:
      return "There was insufficient memory to proceed. No message was sent.";
    case MAPI_E_TOO_MANY_FILES:
      return "There were too many file attachments; no message was sent.";
    case MAPI_E_TOO_MANY_RECIPIENTS:
      return "There were too many recipients; no message was sent.";
    case MAPI_E_ATTACHMENT_NOT_FOUND:
      return "The specified attachment was not found; no message was sent.";
    case MAPI_E_ATTACHMENT_OPEN_FAILURE:
      return "The specified attachment could not be open; no message was sent.";
    case MAPI_E_UNKNOWN_RECIPIENT:
      return "A recipient did not appear in the address list; no message was sent.";
    case MAPI_E_BAD_RECIPTYPE:
      return "The type of a recipient was not MAPI_TO, MAPI_CC, or MAPI_BCC. No message was sent.";
    case MAPI_E_TEXT_TOO_LARGE:
      return "The text in the message was too large to sent; the message was not sent.";
    case MAPI_E_INVALID_SESSION:
      return "Invalid session; no message was sent.";
    case MAPI_E_AMBIGUOUS_RECIPIENT:
      return "recipient matched more than one of the recipient descriptor structures and MAPI_DIALOG was not "
             "set. No message was sent.";
    case MAPI_E_INVALID_RECIPS:
      return "Invalid recipents; no message was sent.";
    default:
      // A code not listed gives its number, so every unknown result still makes Send throw.
      return "Error Code: " + std::to_string(code);
  }
}

}  // namespace quelbar
