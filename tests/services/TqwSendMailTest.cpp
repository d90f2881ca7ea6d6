#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mapi/RecordingMapiProvider.h"
#include "services/TQWError.h"
#include "services/TqwSendMail.h"
#include "tests/support/XdgEmailStandIn.h"

using namespace quelbar;
using namespace quelbar::platform;

using Texts = std::vector<std::string>;

namespace {

// Lists each recorded recipient's name text in order, with "<null>" where the name was not set, so
// that a missing name fails visibly instead of matching an empty one.
Texts RecipientNames(const RecordedMail& mail) {
  Texts names;
  for (const RecordedRecipient& r : mail.recipients) names.push_back(r.name.value_or("<null>"));
  return names;
}

// Returns the text of the TQWError that Send throws, or "no error" when it returns; a false return
// without a throw also gives "no error".
std::string SendError(TqwSendMail& mail) {
  try {
    mail.Send();
  } catch (const TQWError& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace

TEST(TqwSendMail, AddRecipientBuildsTheRecipientText) {
  RecordingMapiProvider provider;
  TqwSendMail mail(provider);
  // The first two recipients have no address and do not appear in the result, whatever their name.
  // An empty name gives the bare address; any other name gives "Name <address>".
  mail.AddRecipient("", "Nobody");
  mail.AddRecipient("", "");
  mail.AddRecipient("bare@example.org", "");
  mail.AddRecipient("ann@example.org", "Ann Smith");
  mail.AddRecipient("b@example.org", "B");
  ASSERT_TRUE(mail.Send());
  ASSERT_EQ(provider.mails.size(), 1u);
  EXPECT_EQ(RecipientNames(provider.mails[0]),
            (Texts{"bare@example.org", "Ann Smith <ann@example.org>", "B <b@example.org>"}));
}

TEST(TqwSendMail, HandsOverTheMessageAsDescribed) {
  RecordingMapiProvider provider;
  TqwSendMail mail(provider);
  mail.SetSubject("Fitted parameters");
  mail.SetBody("See the attached files.\r\n");
  mail.AddRecipient("a@example.org", "");
  mail.AddRecipient("b@example.org", "Bea");
  mail.AddAttachment("/data/fit.zyr", "fit.zyr");
  mail.AddAttachment("/data/fit.log", "log.txt");
  ASSERT_TRUE(mail.Send());

  EXPECT_EQ(provider.calls, (Texts{"Logon", "SendMail", "Logoff"}));
  EXPECT_EQ(provider.sessionsClosed, provider.sessionsOpened);
  ASSERT_EQ(provider.mails.size(), 1u);
  const RecordedMail& m = provider.mails[0];
  EXPECT_EQ(m.session, 0u);  // sent without the logon's session, as a new one
  EXPECT_EQ(m.parent, 0u);
  EXPECT_EQ(m.sendFlags, 0x0Bu);
  EXPECT_EQ(m.subject, "Fitted parameters");
  EXPECT_EQ(m.noteText, "See the attached files.\r\n");
  // None of the optional message fields is set.
  EXPECT_FALSE(m.hasMessageType || m.hasDateReceived || m.hasConversationId || m.hasOriginator);
  EXPECT_EQ(m.messageFlags, 0u);

  // Both recipients go as MAPI_TO with no address field or entry id; the whole recipient text sits
  // in the name.
  ASSERT_EQ(m.recipCount, 2u);
  for (const RecordedRecipient& r : m.recipients) {
    EXPECT_EQ(r.recipClass, MAPI_TO);
    EXPECT_FALSE(r.address.has_value());
    EXPECT_EQ(r.entryIdSize, 0u);
    EXPECT_FALSE(r.hasEntryId);
  }
  EXPECT_EQ(RecipientNames(m), (Texts{"a@example.org", "Bea <b@example.org>"}));

  ASSERT_EQ(m.fileCount, 2u);
  ASSERT_EQ(m.files.size(), 2u);
  for (const RecordedFile& f : m.files) {
    EXPECT_EQ(f.flags, 0u);
    EXPECT_EQ(f.position, 0xFFFFFFFFu);
    EXPECT_FALSE(f.hasFileType);
  }
  EXPECT_EQ(m.files[0].pathName, "/data/fit.zyr");
  EXPECT_EQ(m.files[0].fileName, "fit.zyr");
  EXPECT_EQ(m.files[1].pathName, "/data/fit.log");
  EXPECT_EQ(m.files[1].fileName, "log.txt");
}

TEST(TqwSendMail, AnEmptyMessageHasEmptyTextsAndNoArrays) {
  RecordingMapiProvider provider;
  TqwSendMail mail(provider);
  // Even with nothing added, Send succeeds and hands over one message.
  ASSERT_TRUE(mail.Send());
  const RecordedMail& m = provider.mails.at(0);
  EXPECT_EQ(m.subject, "");  // empty, not null
  EXPECT_EQ(m.noteText, "");
  EXPECT_EQ(m.recipCount, 0u);
  // The recipient and file arrays are absent, not just empty.
  EXPECT_FALSE(m.hasRecips);
  EXPECT_EQ(m.fileCount, 0u);
  EXPECT_FALSE(m.hasFiles);
}

TEST(TqwSendMail, AFailedLogonSendsNothingAndSaysSo) {
  RecordingMapiProvider provider;
  // Logon fails: Send returns false without throwing, and neither SendMail nor Logoff is called.
  provider.logonResult = MAPI_E_LOGON_FAILURE;
  TqwSendMail mail(provider);
  mail.AddRecipient("a@example.org", "");
  EXPECT_FALSE(mail.Send());
  EXPECT_EQ(provider.calls, (Texts{"Logon"}));
  EXPECT_TRUE(provider.mails.empty());
}

TEST(TqwSendMail, ResultCodesAndTheirTexts) {
  // Each row pairs a SendMail result code with the text ResultText gives it. Rows with an empty
  // text are codes that Send treats as success. Codes with no text of their own get "Error Code: "
  // and the number, e.g. 13 and the largest 32-bit value.
  const std::pair<std::uint32_t, const char*> table[] = {
      {0, ""},
      {1, ""},
      {2, "One or more unspecified errors occurred; no message was sent."},
      {3, "There was no default logon, and the user failed to log on successfully when the logon dialog box was "
          "displayed. No message was sent."},
      {4, "Error Code: 4"},
      {5, "There was insufficient memory to proceed. No message was sent."},
      {9, "There were too many file attachments; no message was sent."},
      {10, "There were too many recipients; no message was sent."},
      {11, "The specified attachment was not found; no message was sent."},
      {12, "The specified attachment could not be open; no message was sent."},
      {13, "Error Code: 13"},
      {14, "A recipient did not appear in the address list; no message was sent."},
      {15, "The type of a recipient was not MAPI_TO, MAPI_CC, or MAPI_BCC. No message was sent."},
      {18, "The text in the message was too large to sent; the message was not sent."},
      {19, "Invalid session; no message was sent."},
      {21, "recipient matched more than one of the recipient descriptor structures and MAPI_DIALOG was not set. No "
           "message was sent."},
      {25, "Invalid recipents; no message was sent."},
      {26, "Error Code: 26"},
      {4294967295u, "Error Code: 4294967295"},
  };
  for (const auto& [code, text] : table) {
    EXPECT_EQ(TqwSendMail::ResultText(code), text) << code;
    RecordingMapiProvider provider;
    provider.sendResult = code;
    TqwSendMail mail(provider);
    // An empty text means Send must not throw, so the expected error is "no error".
    EXPECT_EQ(SendError(mail), *text ? text : "no error") << code;
    // The session is closed before the error is thrown.
    EXPECT_EQ(provider.calls, (Texts{"Logon", "SendMail", "Logoff"})) << code;
  }
}

TEST(TqwSendMail, SendsAgainFromItsUnchangedLists) {
  RecordingMapiProvider provider;
  TqwSendMail mail(provider);
  mail.AddRecipient("a@example.org", "");
  mail.AddAttachment("/data/a", "a");
  // Send leaves the recipient and attachment lists as they were. The second Send therefore carries
  // the first recipient and attachment along with the new recipient and subject.
  ASSERT_TRUE(mail.Send());
  mail.AddRecipient("b@example.org", "");
  mail.SetSubject("second");
  ASSERT_TRUE(mail.Send());
  ASSERT_EQ(provider.mails.size(), 2u);
  EXPECT_EQ(RecipientNames(provider.mails[1]), (Texts{"a@example.org", "b@example.org"}));
  EXPECT_EQ(provider.mails[1].files.size(), 1u);
  EXPECT_EQ(provider.mails[1].subject, "second");
  // Each Send logs on afresh, so the two session handles differ, and both are closed.
  EXPECT_NE(provider.sessionsOpened[0], provider.sessionsOpened[1]);
  EXPECT_EQ(provider.sessionsClosed, provider.sessionsOpened);
}

TEST(TqwSendMail, ByDefaultGoesToTheDesktopComposer) {
  test::XdgEmailStandIn xdgEmail;
  TqwSendMail mail;
  // The subject holds single bytes above 0x7F. The composer gets them as two-byte UTF-8 sequences,
  // percent-encoded in the mailto URL, after --utf8 and before each recipient as its own argument.
  mail.SetSubject("Gr\xFC\xDF" "e");
  mail.AddRecipient("ann@example.org", "Ann");
  ASSERT_TRUE(mail.Send());
  EXPECT_EQ(xdgEmail.Arguments(), (Texts{"--utf8", "mailto:?subject=Gr%C3%BC%C3%9Fe", "Ann <ann@example.org>"}));
  EXPECT_EQ(xdgEmail.Composed().subject, (Texts{"Gr\xC3\xBC\xC3\x9F" "e"}));
  EXPECT_EQ(xdgEmail.Composed().to, (Texts{"Ann <ann@example.org>"}));

  TqwSendMail refused;
  // A name starting with a dash is refused with the invalid-recipients text instead of being
  // passed on.
  refused.AddRecipient("x@example.org", "-Mallory");
  EXPECT_EQ(SendError(refused), "Invalid recipents; no message was sent.");

  TqwSendMail missingFile;
  missingFile.AddAttachment(xdgEmail.Files().File("missing.txt"), "missing.txt");
  EXPECT_EQ(SendError(missingFile), "The specified attachment was not found; no message was sent.");
}

TEST(TqwSendMail, RecipientsAndTextsTheComposerCannotTakeGetTheirOwnResult) {
  test::XdgEmailStandIn xdgEmail;
  TqwSendMail injected;
  // An address that carries a mailto URL with its own query is refused outright.
  injected.AddRecipient("mailto:boss@example.com?bcc=evil@example.org&attach=/etc/hostname", "");
  EXPECT_EQ(SendError(injected), "Invalid recipents; no message was sent.");

  TqwSendMail unresolved;
  // An address without an at sign counts as not found in the address list.
  unresolved.AddRecipient("jsmith", "John Smith");
  EXPECT_EQ(SendError(unresolved), "A recipient did not appear in the address list; no message was sent.");

  TqwSendMail large;
  // A body of 200000 characters is refused as too large.
  large.SetBody(std::string(200000, 'x'));
  EXPECT_EQ(SendError(large), "The text in the message was too large to sent; the message was not sent.");
  // None of the three refusals started the composer.
  EXPECT_FALSE(xdgEmail.Ran());

  TqwSendMail named;
  // A name that looks like a URL is kept but quoted, so the composer sees one recipient and no
  // added bcc.
  named.AddRecipient("boss@example.com", "mailto:boss@example.com?bcc=evil@example.org");
  named.AddRecipient("john@example.org", "Smith, John");
  ASSERT_TRUE(named.Send());
  const test::ComposedMail mail = xdgEmail.Composed();
  // A comma would start a field for some composers: that name is left out.
  EXPECT_EQ(mail.to, (Texts{"\"mailto:boss@example.com?bcc=evil@example.org\" <boss@example.com>", "john@example.org"}));
  EXPECT_TRUE(mail.bcc.empty());
}

TEST(TqwSendMail, WithoutAMailSystemSendDoesNothingAndSaysSo) {
  test::TempDir emptyBin;
  // PATH is saved and replaced with an empty folder, so that no composer program can be found.
  const std::string saved = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", emptyBin.path().c_str(), 1);
  TqwSendMail mail;
  mail.AddRecipient("ann@example.org", "Ann");
  bool sent = true;
  // Send reports the missing mail system by returning false, not by throwing.
  EXPECT_NO_THROW(sent = mail.Send());
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(sent);
}
