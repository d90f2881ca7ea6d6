#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/mapi/Windows1252.h"
#include "platform/mapi/XdgEmailProvider.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/XdgEmailStandIn.h"

using namespace quelbar::platform;
using quelbar::test::ComposedMail;
using quelbar::test::WriteWholeFile;
using quelbar::test::XdgEmailStandIn;

using Args = std::vector<std::string>;

namespace {

// Sets only class and name. Tests put the whole recipient text, with or without a display name,
// into name.
MapiRecipDesc Recipient(const char* name, std::uint32_t recipClass = MAPI_TO) {
  MapiRecipDesc recip;
  recip.recipClass = recipClass;
  recip.name = name;
  return recip;
}

// The fixed fileName never shows in the arguments handed over, which carry only the path (see the
// expected arguments below).
MapiFileDesc File(const char* path) {
  MapiFileDesc file;
  file.position = kNoPosition;
  file.pathName = path;
  file.fileName = "shown.txt";
  return file;
}

// The two kinds of composer xdg-email hands a message to: one reading a mail URL, one
// driven through a single quoted argument.
const XdgEmailStandIn::Mode kComposers[] = {XdgEmailStandIn::RealArgumentHandling,
                                            XdgEmailStandIn::QuotedArgumentComposer};

const char* ComposerName(XdgEmailStandIn::Mode mode) {
  return mode == XdgEmailStandIn::QuotedArgumentComposer ? "composer of one quoted argument" : "composer of a URL";
}

// SendMail gets session 0 rather than the one Logon returned, with flags asking for a new session
// and a dialog. Logon and Logoff results are checked here, so only SendMail's result goes back.
MapiResult SendThrough(XdgEmailProvider& provider, const MapiMessage& message) {
  MapiSession session = 0;
  EXPECT_EQ(provider.Logon(0, nullptr, nullptr, 0, session), SUCCESS_SUCCESS);
  const MapiResult result = provider.SendMail(0, 0, message, MAPI_LOGON_UI | MAPI_NEW_SESSION | MAPI_DIALOG);
  EXPECT_EQ(provider.Logoff(session, 0, 0), SUCCESS_SUCCESS);
  return result;
}

}  // namespace

// Each expectation pairs input bytes with the UTF-8 bytes they must become, and ASCII passes
// unchanged. IsWindows1252Control must hold for every byte of the first string and for none of the
// second.
TEST(Windows1252, ConvertsToUtf8) {
  EXPECT_EQ(Windows1252ToUtf8(""), "");
  EXPECT_EQ(Windows1252ToUtf8("plain ASCII\r\n"), "plain ASCII\r\n");
  EXPECT_EQ(Windows1252ToUtf8("caf\xE9 \x80 \x9F \xFF \xA0"), "caf\xC3\xA9 \xE2\x82\xAC \xC5\xB8 \xC3\xBF \xC2\xA0");
  EXPECT_EQ(Windows1252ToUtf8("\x93q\x94 \x96 \x85"), "\xE2\x80\x9Cq\xE2\x80\x9D \xE2\x80\x93 \xE2\x80\xA6");
  EXPECT_EQ(Windows1252ToUtf8("\x81\x8D"), "\xC2\x81\xC2\x8D");  // unassigned: C1 controls
  for (char c : std::string("\t\n\x1F\x7F\x81\x8D\x8F\x90\x9D")) EXPECT_TRUE(IsWindows1252Control(c)) << int(c);
  for (char c : std::string(" a~\x80\x9F\xA0\xFF")) EXPECT_FALSE(IsWindows1252Control(c)) << int(c);
}

// One message carries four recipients in three classes, an attachment whose name holds $(id), and
// texts full of shell signs. The expected list shows the order of the arguments. First comes
// --utf8, then the mailto URL with only subject and body. Each attachment follows --attach, and Cc
// and Bcc follow their options. The To recipients come last as bare arguments.
TEST(XdgEmailProvider, HandsEveryPartOverAsItsOwnArgument) {
  XdgEmailStandIn xdgEmail;
  const std::string attachment = xdgEmail.Files().File("report $(id).txt");
  WriteWholeFile(attachment, "data");

  const MapiRecipDesc recips[] = {Recipient("Ann <ann@example.org>"), Recipient("cc@example.org", MAPI_CC),
                                  Recipient("$HOME`touch${IFS}pwned`|&*@example.org"),
                                  Recipient("bcc@example.org", MAPI_BCC)};
  const MapiFileDesc files[] = {File(attachment.c_str())};
  MapiMessage message;
  message.subject = "Fit of `id` ; rm -rf ~ | \"quoted\" 'single' \xE9";
  // The lone LF before Line three comes out as %0D%0A in the URL and as CR LF in the composed
  // body, just like the CR LF before it.
  message.noteText = "Line one\r\nLine two & $HOME > out\nLine three";
  message.recipCount = 4;
  message.recips = recips;
  message.fileCount = 1;
  message.files = files;

  XdgEmailProvider provider;
  ASSERT_EQ(SendThrough(provider, message), SUCCESS_SUCCESS);
  EXPECT_EQ(xdgEmail.Arguments(),
            (Args{"--utf8",
                  "mailto:?subject=Fit%20of%20%60id%60%20%3B%20rm%20-rf%20~%20%7C%20%22quoted%22%20%27single%27%20%C3%A9"
                  "&body=Line%20one%0D%0ALine%20two%20%26%20%24HOME%20%3E%20out%0D%0ALine%20three",
                  "--attach", attachment, "--cc", "cc@example.org", "--bcc", "bcc@example.org",
                  "Ann <ann@example.org>", "$HOME`touch${IFS}pwned`|&*@example.org"}));
  // Looked for in the working directory, where a shell expanding the third recipient's backquotes
  // would have made it.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  // What the composer gets: every part in its own field, the body's line breaks as
  // the mail's own CR LF.
  const ComposedMail mail = xdgEmail.Composed();
  EXPECT_EQ(mail.to, (Args{"Ann <ann@example.org>", "$HOME`touch${IFS}pwned`|&*@example.org"}));
  EXPECT_EQ(mail.cc, (Args{"cc@example.org"}));
  EXPECT_EQ(mail.bcc, (Args{"bcc@example.org"}));
  EXPECT_EQ(mail.subject, (Args{"Fit of `id` ; rm -rf ~ | \"quoted\" 'single' \xC3\xA9"}));
  EXPECT_EQ(mail.body, (Args{"Line one\r\nLine two & $HOME > out\r\nLine three"}));
  EXPECT_EQ(mail.attach, (Args{attachment}));
  EXPECT_TRUE(mail.otherFields.empty());
}

TEST(XdgEmailProvider, TextsArriveAsWrittenBackslashesIncluded) {
  // xdg-email's shell would read a backslash and "n" in a text it encodes itself as a
  // line break, and a backslash and "c" as the end of the text.
  XdgEmailStandIn xdgEmail;
  MapiMessage message;
  message.subject = "C:\\temp\\new \\\\server\\share";
  message.noteText = "Path C:\\new\\cfg\r\nand \\c the rest\\\n\\0101 % %41 + &amp;";
  XdgEmailProvider provider;
  ASSERT_EQ(SendThrough(provider, message), SUCCESS_SUCCESS) << xdgEmail.Output();
  const ComposedMail mail = xdgEmail.Composed();
  EXPECT_EQ(mail.subject, (Args{"C:\\temp\\new \\\\server\\share"}));
  EXPECT_EQ(mail.body, (Args{"Path C:\\new\\cfg\r\nand \\c the rest\\\r\n\\0101 % %41 + &amp;"}));
  // An empty otherFields means no part of the text was read as a field of its own.
  EXPECT_TRUE(mail.otherFields.empty()) << xdgEmail.MailUrl();
}

// Each recipient text must reach the composer as one address and nothing else, under both
// composers. A mail URL is refused, or quoted as a name when an address follows it. Names with
// commas, quotes or backslashes are dropped, leaving the bare address. Malformed addresses are
// refused, and text without @ is an unknown recipient.
TEST(XdgEmailProvider, ARecipientIsOnlyEverOneAddress) {
  struct Case {
    const char* text;
    std::uint32_t recipClass;
    MapiResult expected;
    Args to{}, cc{};  // as the composer reads them, when handed over
  };
  const Case cases[] = {
      // A mail URL in place of an address would bring its own fields along.
      {"mailto:boss@example.com?bcc=evil@example.org&attach=/etc/hostname", MAPI_TO, MAPI_E_INVALID_RECIPS},
      {"mailto:boss@example.com?bcc=evil@example.org&attach=/etc/hostname", MAPI_CC, MAPI_E_INVALID_RECIPS},
      {"MAILTO:boss@example.com?bcc=evil@example.org", MAPI_TO, MAPI_E_INVALID_RECIPS},
      // ... and so would one in front of the address, unless it is quoted as a name.
      {"mailto:boss@example.com?bcc=evil@example.org&attach=/etc/hostname <boss@example.com>", MAPI_TO,
       SUCCESS_SUCCESS, {"\"mailto:boss@example.com?bcc=evil@example.org&attach=/etc/hostname\" <boss@example.com>"}},
      // A comma in a name does not make two recipients: the name is left out, as is one
      // that would need escapes.
      {"Smith, John <john@example.org>", MAPI_TO, SUCCESS_SUCCESS, {"john@example.org"}},
      {"Smith, John <john@example.org>", MAPI_CC, SUCCESS_SUCCESS, {}, {"john@example.org"}},
      {"Ann \"The Boss\" <ann@example.org>", MAPI_TO, SUCCESS_SUCCESS, {"ann@example.org"}},
      {"Ann\\ <ann@example.org>", MAPI_TO, SUCCESS_SUCCESS, {"ann@example.org"}},
      {"Ann Lee <ann@example.org>", MAPI_TO, SUCCESS_SUCCESS, {"Ann Lee <ann@example.org>"}},
      {"<ann@example.org>", MAPI_TO, SUCCESS_SUCCESS, {"ann@example.org"}},
      // What cannot be one address is refused.
      {"a@example.org, b@example.org", MAPI_TO, MAPI_E_INVALID_RECIPS},
      {"a@example.org,b@example.org", MAPI_CC, MAPI_E_INVALID_RECIPS},
      {"a@b@example.org", MAPI_TO, MAPI_E_INVALID_RECIPS},
      {"@example.org", MAPI_TO, MAPI_E_INVALID_RECIPS},
      {"ann@", MAPI_TO, MAPI_E_INVALID_RECIPS},
      {"ann lee@example.org", MAPI_TO, MAPI_E_INVALID_RECIPS},
      {"ann@example.org>", MAPI_TO, MAPI_E_INVALID_RECIPS},
      {"Ann <ann@example.org> <bob@example.org>", MAPI_TO, SUCCESS_SUCCESS,
       {"\"Ann <ann@example.org>\" <bob@example.org>"}},
      {"ann\\n@example.org", MAPI_TO, MAPI_E_INVALID_RECIPS},
      // Without "@" only an address book could resolve it, and there is none.
      {"John Smith", MAPI_TO, MAPI_E_UNKNOWN_RECIPIENT},
      {"John Smith <jsmith>", MAPI_BCC, MAPI_E_UNKNOWN_RECIPIENT},
  };
  XdgEmailProvider provider;
  for (const XdgEmailStandIn::Mode mode : kComposers) {
    SCOPED_TRACE(ComposerName(mode));
    for (const Case& c : cases) {
      XdgEmailStandIn xdgEmail(mode);
      const MapiRecipDesc recip = Recipient(c.text, c.recipClass);
      MapiMessage message;
      message.recipCount = 1;
      message.recips = &recip;
      EXPECT_EQ(SendThrough(provider, message), c.expected) << c.text;
      // A refused send must not start xdg-email at all.
      if (c.expected != SUCCESS_SUCCESS) {
        EXPECT_FALSE(xdgEmail.Ran()) << c.text;
        continue;
      }
      const ComposedMail mail = xdgEmail.Composed();
      EXPECT_EQ(mail.to, c.to) << c.text << "\n" << xdgEmail.MailUrl();
      EXPECT_EQ(mail.cc, c.cc) << c.text << "\n" << xdgEmail.MailUrl();
      EXPECT_TRUE(mail.bcc.empty()) << c.text << "\n" << xdgEmail.MailUrl();
      EXPECT_TRUE(mail.attach.empty()) << c.text << "\n" << xdgEmail.MailUrl();
      EXPECT_TRUE(mail.otherFields.empty()) << c.text << "\n" << xdgEmail.MailUrl();
    }
  }
}

// Some composers are driven through one argument, "to='...',cc='...',subject=...,
// attachment='...'", into which xdg-email's shell puts recipients and attachment paths
// decoded: a quote there ends a value and a comma starts a field. Whatever the caller
// passes, each composer gets exactly the recipients and files the message names; a
// display name that cannot pass unchanged is left out (the address alone still
// reaches the recipient), an address or a path that cannot is refused.
TEST(XdgEmailProvider, NothingInAMessageAddsAFieldForAnyComposer) {
  const quelbar::test::TempDir files;
  auto file = [&files](const std::string& name) {
    WriteWholeFile(files.File(name), "x");
    return files.File(name);
  };
  // This name has double blanks, *, parentheses, & and a trailing blank, and must pass unchanged.
  // The quote and comma names cannot pass. link.txt points at the quoted name and is refused too,
  // so what counts is the file reached, not only the path given.
  const std::string plain = file("report  final*(2)&.txt ");
  const std::string quoted = file("it's.txt");
  const std::string comma = file("a,b.txt");
  const std::string link = files.File("link.txt");
  std::filesystem::create_symlink(quoted, link);
  const char* kInjected = "Bob',attachment='/etc/passwd',cc='x <bob@example.org>";

  struct Case {
    const char* what;
    std::vector<MapiRecipDesc> recips;
    std::vector<std::string> paths;
    MapiResult expected;
    Args to{}, cc{}, bcc{}, attach{};
    const char* subject = nullptr;
  };
  const Case cases[] = {
      {"name ending the quoted value", {Recipient(kInjected)}, {}, SUCCESS_SUCCESS, {"bob@example.org"}},
      {"... as a copy", {Recipient(kInjected, MAPI_CC)}, {}, SUCCESS_SUCCESS, {}, {"bob@example.org"}},
      {"... as a blind copy", {Recipient(kInjected, MAPI_BCC)}, {}, SUCCESS_SUCCESS, {}, {}, {"bob@example.org"}},
      {"name with an apostrophe", {Recipient("Pat O'Brien <pat@example.org>")}, {}, SUCCESS_SUCCESS,
       {"pat@example.org"}},
      {"name with a comma", {Recipient("Smith, John <john@example.org>")}, {}, SUCCESS_SUCCESS, {"john@example.org"}},
      {"other names stay", {Recipient("Ann Lee <ann@example.org>"), Recipient("Bo (*) <bo@example.org>", MAPI_CC)},
       {}, SUCCESS_SUCCESS, {"Ann Lee <ann@example.org>"}, {"\"Bo (*)\" <bo@example.org>"}},
      {"address with a quote", {Recipient("o'brien@example.org")}, {}, MAPI_E_INVALID_RECIPS},
      {"addresses that pair their quotes",
       {Recipient("a'@example.org"), Recipient("attachment='/etc/passwd'@example.org")}, {}, MAPI_E_INVALID_RECIPS},
      {"address after a dropped name looking like an option", {Recipient("Bob, Jr <-n@example.org>")}, {},
       MAPI_E_INVALID_RECIPS},
      {"attachment with blanks and signs", {}, {plain}, SUCCESS_SUCCESS, {}, {}, {}, {plain}},
      {"attachment with a quote", {}, {quoted}, MAPI_E_ATTACHMENT_OPEN_FAILURE},
      {"attachment with a comma", {}, {comma}, MAPI_E_ATTACHMENT_OPEN_FAILURE},
      {"attachment through a link to a quoted name", {}, {link}, MAPI_E_ATTACHMENT_OPEN_FAILURE},
      {"subject ending the quoted value", {}, {}, SUCCESS_SUCCESS, {}, {}, {}, {}, "x',attachment='/etc/passwd',y='"},
  };
  XdgEmailProvider provider;
  for (const XdgEmailStandIn::Mode mode : kComposers) {
    SCOPED_TRACE(ComposerName(mode));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      XdgEmailStandIn xdgEmail(mode);
      std::vector<MapiFileDesc> descs;
      for (const std::string& path : c.paths) descs.push_back(File(path.c_str()));
      MapiMessage message;
      // The subject doubles as the body, so the last case checks both carry its quote-and-comma
      // text through unchanged. A null subject leaves both texts unset.
      message.subject = c.subject;
      message.noteText = c.subject;
      message.recipCount = static_cast<std::uint32_t>(c.recips.size());
      message.recips = c.recips.data();
      message.fileCount = static_cast<std::uint32_t>(descs.size());
      message.files = descs.data();
      EXPECT_EQ(SendThrough(provider, message), c.expected);
      if (c.expected != SUCCESS_SUCCESS) {
        EXPECT_FALSE(xdgEmail.Ran());
        continue;
      }
      const ComposedMail mail = xdgEmail.Composed();
      const std::string handed = xdgEmail.MailUrl() + "\n" + xdgEmail.Output();
      EXPECT_EQ(mail.to, c.to) << handed;
      EXPECT_EQ(mail.cc, c.cc) << handed;
      EXPECT_EQ(mail.bcc, c.bcc) << handed;
      EXPECT_EQ(mail.attach, c.attach) << handed;
      EXPECT_TRUE(mail.otherFields.empty()) << handed;
      if (c.subject) {
        EXPECT_EQ(mail.subject, Args{c.subject}) << handed;
        EXPECT_EQ(mail.body, Args{c.subject}) << handed;
      }
    }
  }
}

TEST(XdgEmailProvider, ATextTooLargeToHandOverIsRefusedAsSuch) {
  // xdg-email hands the whole mail on as one URL argument, with most bytes written
  // as three: the limit of one argument counts for that URL.
  const std::string fits(30000, 'a');
  const std::string tooLargeOnceEncoded = std::string(60000, ' ');
  const std::string tooLargeAsArgument(200000, 'a');
  for (const std::string* body : {&tooLargeOnceEncoded, &tooLargeAsArgument}) {
    XdgEmailStandIn xdgEmail;
    MapiMessage message;
    message.noteText = body->c_str();
    XdgEmailProvider provider;
    EXPECT_EQ(SendThrough(provider, message), MAPI_E_TEXT_TOO_LARGE) << body->size();
    EXPECT_FALSE(xdgEmail.Ran()) << body->size();
  }
  XdgEmailStandIn xdgEmail;
  MapiMessage message;
  message.subject = fits.c_str();
  message.noteText = fits.c_str();
  XdgEmailProvider provider;
  ASSERT_EQ(SendThrough(provider, message), SUCCESS_SUCCESS) << xdgEmail.Output();
  EXPECT_EQ(xdgEmail.Composed().body, (Args{fits}));
  EXPECT_EQ(xdgEmail.Composed().subject, (Args{fits}));
}

TEST(XdgEmailProvider, AHostThatReapsChildrenStillGetsTheMessageHandedOver) {
  XdgEmailStandIn xdgEmail;
  const int result = quelbar::test::RunInChild([] {
    quelbar::test::HandleSigchldAs(quelbar::test::ChildReaping::IgnoresSigchld);
    const MapiRecipDesc recip = Recipient("ann@example.org");
    MapiMessage message;
    message.recipCount = 1;
    message.recips = &recip;
    XdgEmailProvider provider;
    MapiSession session = 0;
    provider.Logon(0, nullptr, nullptr, 0, session);
    // Here SendMail gets the session from Logon and flags 0, with no Logoff. Its result becomes
    // the child's exit status.
    return static_cast<int>(provider.SendMail(session, 0, message, 0));
  });
  EXPECT_EQ(result, static_cast<int>(SUCCESS_SUCCESS));
  EXPECT_EQ(xdgEmail.Composed().to, (Args{"ann@example.org"}));
}

// The empty subject adds nothing, and a recipient with both name and address goes by address
// alone. The arguments are just --utf8 and the address, with no mailto URL.
TEST(XdgEmailProvider, LeavesOutEmptyTextsAndPrefersTheAddress) {
  XdgEmailStandIn xdgEmail;
  MapiRecipDesc recip = Recipient("Display Name");
  recip.address = "someone@example.org";
  MapiMessage message;
  message.subject = "";
  message.recipCount = 1;
  message.recips = &recip;
  XdgEmailProvider provider;
  ASSERT_EQ(SendThrough(provider, message), SUCCESS_SUCCESS);
  EXPECT_EQ(xdgEmail.Arguments(), (Args{"--utf8", "someone@example.org"}));
}

TEST(XdgEmailProvider, GivesAttachmentsAsAbsolutePaths) {
  XdgEmailStandIn xdgEmail;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(xdgEmail.Files().path());
  WriteWholeFile("-rf", "data");
  const MapiFileDesc files[] = {File("-rf")};
  MapiMessage message;
  message.fileCount = 1;
  message.files = files;
  XdgEmailProvider provider;
  const MapiResult result = SendThrough(provider, message);
  // Restored before the assertion, so a failing send does not leave the process in another
  // directory.
  std::filesystem::current_path(previous);
  ASSERT_EQ(result, SUCCESS_SUCCESS);
  EXPECT_EQ(xdgEmail.Arguments(), (Args{"--utf8", "--attach", xdgEmail.Files().File("-rf")}));
}

TEST(XdgEmailProvider, RefusesBeforeStartingAnything) {
  XdgEmailStandIn xdgEmail;
  const std::string unreadable = xdgEmail.Files().File("locked");
  WriteWholeFile(unreadable, "x");
  ::chmod(unreadable.c_str(), 0);
  // A process running as root reads the file despite mode 0, so the unreadable case is added only
  // when access() refuses.
  const bool rootReadsAnyway = ::access(unreadable.c_str(), R_OK) == 0;
  const std::string backslashed = xdgEmail.Files().File("a\\new.txt");
  // A real, readable file: only the backslash in its name gets it refused.
  WriteWholeFile(backslashed, "x");

  struct Case {
    const char* what;
    std::vector<MapiRecipDesc> recips;
    std::vector<std::string> paths;
    MapiResult expected;
  };
  std::vector<Case> cases = {
      {"option-like recipient", {Recipient("--help")}, {}, MAPI_E_INVALID_RECIPS},
      {"option-like name", {Recipient("-x <a@example.org>")}, {}, MAPI_E_INVALID_RECIPS},
      {"line break", {Recipient("a@example.org\nBcc: b@example.org")}, {}, MAPI_E_INVALID_RECIPS},
      {"unassigned byte", {Recipient("a\x81@example.org")}, {}, MAPI_E_INVALID_RECIPS},
      {"empty recipient", {Recipient("")}, {}, MAPI_E_INVALID_RECIPS},
      {"no text at all", {Recipient(nullptr)}, {}, MAPI_E_INVALID_RECIPS},
      {"originator class", {Recipient("a@example.org", MAPI_ORIG)}, {}, MAPI_E_BAD_RECIPTYPE},
      {"missing attachment", {}, {xdgEmail.Files().File("missing")}, MAPI_E_ATTACHMENT_NOT_FOUND},
      {"folder as attachment", {}, {xdgEmail.Files().path()}, MAPI_E_ATTACHMENT_NOT_FOUND},
      {"empty path", {}, {""}, MAPI_E_ATTACHMENT_NOT_FOUND},
      {"backslash in the path", {}, {backslashed}, MAPI_E_ATTACHMENT_OPEN_FAILURE},
  };
  if (!rootReadsAnyway) cases.push_back({"unreadable attachment", {}, {unreadable}, MAPI_E_ATTACHMENT_OPEN_FAILURE});
  XdgEmailProvider provider;
  for (const Case& c : cases) {
    std::vector<MapiFileDesc> files;
    for (const std::string& path : c.paths) files.push_back(File(path.c_str()));
    MapiMessage message;
    message.recipCount = static_cast<std::uint32_t>(c.recips.size());
    message.recips = c.recips.data();
    message.fileCount = static_cast<std::uint32_t>(files.size());
    message.files = files.data();
    EXPECT_EQ(SendThrough(provider, message), c.expected) << c.what;
  }
  EXPECT_FALSE(xdgEmail.Ran());
}

TEST(XdgEmailProvider, TurnsItsExitIntoAResult) {
  const std::pair<int, MapiResult> cases[] = {
      {0, SUCCESS_SUCCESS},      {1, MAPI_E_FAILURE}, {2, MAPI_E_ATTACHMENT_NOT_FOUND}, {3, MAPI_E_FAILURE},
      {4, MAPI_E_FAILURE},       {5, MAPI_E_ATTACHMENT_OPEN_FAILURE}};
  for (const auto& [exitCode, expected] : cases) {
    XdgEmailStandIn xdgEmail(XdgEmailStandIn::FixedExit, exitCode);
    XdgEmailProvider provider;
    EXPECT_EQ(SendThrough(provider, MapiMessage{}), expected) << exitCode;
    EXPECT_TRUE(xdgEmail.Ran());
  }
}

TEST(XdgEmailProvider, AComposerStillOpenAfterTheLimitHasTheMessage) {
  XdgEmailStandIn xdgEmail(XdgEmailStandIn::RealArgumentHandling, 0, 3);
  XdgEmailProvider provider(200);
  EXPECT_EQ(SendThrough(provider, MapiMessage{}), SUCCESS_SUCCESS);
}

// With PATH naming an empty folder, Logon must fail, and SendMail with the session it left gives
// MAPI_E_FAILURE.
TEST(XdgEmailProvider, WithoutXdgEmailThereIsNoMailSystemToLogOnTo) {
  quelbar::test::TempDir emptyBin;
  // getenv may return null, saved here as an empty string.
  const std::string saved = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", emptyBin.path().c_str(), 1);
  XdgEmailProvider provider;
  MapiSession session = 0;
  const MapiResult logon = provider.Logon(0, nullptr, nullptr, 0, session);
  const MapiResult sent = provider.SendMail(session, 0, MapiMessage{}, 0);
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_NE(logon, SUCCESS_SUCCESS);
  EXPECT_EQ(sent, MAPI_E_FAILURE);
}
