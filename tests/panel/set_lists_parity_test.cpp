// The Monitor's /SetLists and the Control panel's Start accept, refuse and save the same lists:
// each input goes through the panel's logic (typed into its edits) and through the real Monitor
// (as text files), and the install's files must come out byte for byte the same.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/integrity.h"
#include "tests/panel/panel_install.h"
#include "tests/panel/panel_texts_expected.h"

namespace fs = std::filesystem;

namespace {

enum class Encoding { kGbk, kUtf8, kUtf8WithBom };

struct ParityCase {
  const char* name;
  // GBK text with CR LF, as the panel's edits hold it.
  std::string directories, scripts, content;
  std::string settings;  // lines after the section header
  Encoding encoding;
  bool lfOnly;           // the Monitor's input files end their lines in LF alone
  std::string refusal;   // empty when both accept
};

std::string AsInputFile(std::string text, Encoding encoding, bool lfOnly) {
  if (lfOnly) {
    std::string lf;
    for (char c : text) {
      if (c != '\r') lf.push_back(c);
    }
    text = lf;
  }
  if (encoding == Encoding::kGbk) return text;
  return (encoding == Encoding::kUtf8WithBom ? "\xEF\xBB\xBF" : "") + GbkToUtf8(text);
}

const char* const kWrittenFiles[] = {"Config/FmRepDir.txt", "Config/FmRepScript.txt",
                                     "Config/FmRepFileInfo.txt", "qodFileRepHelper.ini"};

struct Snapshot {
  std::vector<std::string> files;  // "-" for a missing one
  bool operator==(const Snapshot&) const = default;
};

Snapshot TakeSnapshot(const PanelInstall& install) {
  Snapshot snapshot;
  for (const char* file : kWrittenFiles) {
    snapshot.files.push_back(install.Exists(file) ? install.ReadFile(file) : "-");
  }
  return snapshot;
}

void PrintTo(const Snapshot& snapshot, std::ostream* os) {
  for (size_t i = 0; i < snapshot.files.size(); ++i) {
    *os << "\n" << kWrittenFiles[i] << ": [" << snapshot.files[i] << "]";
  }
}

// The state both programs start from: old lists (whole, so the dialog loads them without a
// word) that a refusal must leave alone.
void LayOut(const PanelInstall& install, const ParityCase& c) {
  const std::string oldContent = "<old pattern of thirty bytes>\r\n";
  std::string encoded, value;
  Base64Encode(oldContent, &encoded);
  ComputeIntegrityValue(oldContent, kContentIntegrityName, &value);
  fs::remove_all(install.appDir() + "/Config");
  install.WriteFile("Config/FmRepDir.txt", "C:\\old\r\n");
  install.WriteFile("Config/FmRepScript.txt", ".old\r\n");
  install.WriteFile("Config/FmRepFileInfo.txt", encoded);
  install.WriteFile("qodFileRepHelper.ini",
                    "[qodFileRepHelper]\r\n" + c.settings + "RepFileChkVal=" + value + "\r\n");
}

// A directory named in Chinese: GBK in the lists (as this source's literals are), UTF-8 on disk.
const std::string kChineseSite = "站点";

// Runs `c` through the panel's Start and through the Monitor's /SetLists in `install`; both must
// leave the same files and accept or refuse alike. Returns the directory list file then.
std::string ExpectSameOutcome(const PanelInstall& install, const ParityCase& c) {
  LayOut(install, c);
  const Snapshot before = TakeSnapshot(install);
  DriverRun panel =
      install.Drive({{1000, c.directories}, {1002, c.scripts}, {1003, c.content}},
                    {"init", "answer:no", "start"});
  const Snapshot byPanel = TakeSnapshot(install);

  LayOut(install, c);
  const std::string inputs = install.root() + "/inputs/";
  WriteHostFile(inputs + "dirs.txt", AsInputFile(c.directories, c.encoding, c.lfOnly));
  WriteHostFile(inputs + "scripts.txt", AsInputFile(c.scripts, c.encoding, c.lfOnly));
  WriteHostFile(inputs + "content.txt", AsInputFile(c.content, c.encoding, c.lfOnly));
  MonitorRun monitor = install.Run(
      {{"/SetLists", inputs + "dirs.txt", inputs + "scripts.txt", inputs + "content.txt"}});
  const Snapshot byMonitor = TakeSnapshot(install);

  EXPECT_EQ(byMonitor, byPanel);
  if (c.refusal.empty()) {
    EXPECT_NE(byPanel, before);
    EXPECT_EQ(panel.transcript, Message("question", "yesno", expected::kConfirmStart));
    EXPECT_EQ(monitor.exitCode, 0) << monitor.console;
  } else {
    EXPECT_EQ(byPanel, before);
    EXPECT_EQ(panel.transcript.substr(0, panel.transcript.find("focus")),
              Message("question", "ok", c.refusal));
    EXPECT_EQ(monitor.exitCode, 2);
    EXPECT_EQ(monitor.console, c.refusal + "\r\n");
  }
  return byPanel.files[0];
}

}  // namespace

TEST(SetListsParity, MonitorWritesWhatThePanelWrites) {
  const std::string pattern = "<script src=http://spam.example/x.js></script>";
  const std::string chinesePattern = "<a href=http://spam.example/>免费下载广告</a>";
  const std::vector<ParityCase> cases = {
      {"gbk with cr lf", "C:\\site\r\nC:\\" + kChineseSite + "\r\n", ".php\r\n.asp\r\n",
       pattern + "\r\n" + chinesePattern + "\r\n", "", Encoding::kGbk, false, ""},
      {"gbk with lf", "C:\\site\r\nC:\\" + kChineseSite + "\r\n", ".php\r\n",
       chinesePattern + "\r\n", "", Encoding::kGbk, true, ""},
      {"utf-8 with lf", "C:\\" + kChineseSite + "\r\n", ".php\r\n.asp\r\n",
       pattern + "\r\n" + chinesePattern + "\r\n", "", Encoding::kUtf8, true, ""},
      {"utf-8 with byte order mark and cr lf", "C:\\" + kChineseSite + "\r\nC:\\site\r\n",
       ".PHP\r\n", chinesePattern + "\r\n", "", Encoding::kUtf8WithBom, false, ""},
      {"blanks, repeats in other case, trailing spaces",
       "  C:\\site \r\n\r\nc:\\SITE\r\n\r\n\r\n\tC:\\site\\sub  \r\nC:\\site\r\n",
       " .php \r\n.PHP\r\n\r\n.Asp\t\r\n.aSP\r\n",
       pattern + "   \r\n\r\n" + "<SCRIPT SRC=http://spam.example/x.js></SCRIPT>\r\nshort\r\n" +
           std::string(4097, 'y') + "\r\n \t" + chinesePattern + "\r\n",
       "", Encoding::kUtf8, true, ""},
      {"upper-case script types", "C:\\site", ".PHP\r\n.ASPX\r\n*\r\n.Shtml", pattern, "",
       Encoding::kGbk, false, ""},
      {"shorter minimum from the settings", "C:\\site", ".php", "abcde\r\nabcd\r\nABCDE\r\n",
       "RepLineMinLen=5\r\n", Encoding::kGbk, true, ""},
      {"drive letter completed", "C:\\site\r\nc:", ".php", pattern, "", Encoding::kUtf8, true,
       expected::DirectoryMissing("c:\\")},
      {"missing Chinese directory", "C:\\site\r\nC:\\缺少的目录", ".php", pattern, "",
       Encoding::kUtf8, false, expected::DirectoryMissing("C:\\缺少的目录")},
      {"no script type after blanks", "C:\\site", " \r\n\t\r\n", pattern, "", Encoding::kGbk,
       true, expected::kNoScriptType},
      {"only short content", "C:\\site", ".php", "short\r\n", "RepLineMinLen=30\r\n",
       Encoding::kUtf8, true, expected::NoContentLine(30)},
  };

  for (const ParityCase& c : cases) {
    SCOPED_TRACE(c.name);
    PanelInstall install;
    install.MakeSiteDirectory("site/sub");
    fs::create_directories(install.driveC() + "/" + GbkToUtf8(kChineseSite));
    ExpectSameOutcome(install, c);
  }
}


// A host path typed as a directory becomes its drive form when a mapping of drives.ini holds it,
// and is saved so; outside every mapping it is refused with a word about drives.ini.
TEST(SetListsParity, HostPathsBecomeDriveFormOrAreRefused) {
  PanelInstall install;
  install.MakeSiteDirectory("site/sub");
  fs::create_directories(install.driveC() + "/" + GbkToUtf8(kChineseSite));
  const std::string driveD = install.root() + "/d";
  fs::create_directories(driveD + "/www");
  install.WriteDrivesIni("[Drives]\r\nC=" + install.driveC() + "\r\nD=" + driveD + "\r\n");
  const std::string c = install.driveC();  // ASCII, so the same bytes in GBK
  const std::string pattern = "<script src=http://spam.example/x.js></script>";

  const struct {
    const char* name;
    std::string directories;
    Encoding encoding;
    std::string saved;    // the directory list file; empty when refused
    std::string refusal;
  } kCases[] = {
      {"inside a mapping", c + "/site", Encoding::kGbk, "C:\\site\r\n", ""},
      {"trailing slash and doubled slashes", c + "//site/sub/", Encoding::kUtf8,
       "C:\\site\\sub\r\n", ""},
      {"inside the second mapping", driveD + "/www/", Encoding::kGbk, "D:\\www\r\n", ""},
      // A drive root, which the list never takes (as "d:" typed).
      {"a mapping's directory itself", driveD + "/www/..", Encoding::kGbk, "",
       expected::DirectoryMissing("D:\\")},
      {"dot-dot taken away by name", c + "/site/sub/../sub/./", Encoding::kUtf8,
       "C:\\site\\sub\r\n", ""},
      {"Chinese name, repeat of a drive-form line", "C:\\" + kChineseSite + "\r\n" + c + "/" +
       kChineseSite, Encoding::kUtf8, "C:\\" + kChineseSite + "\r\n", ""},
      {"mixed with drive form", "D:\\www\r\n" + c + "/site", Encoding::kGbk,
       "D:\\www\r\nC:\\site\r\n", ""},
      {"outside every mapping", "C:\\site\r\n/srv/www", Encoding::kGbk, "",
       expected::DirectoryOutsideDrives("/srv/www")},
      {"dot-dot out of the mapping", c + "/../d2", Encoding::kUtf8, "",
       expected::DirectoryOutsideDrives(c + "/../d2")},
      {"inside but missing", c + "/nowhere", Encoding::kGbk, "",
       expected::DirectoryMissing("C:\\nowhere")},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    const std::string saved = ExpectSameOutcome(
        install, {k.name, k.directories, ".php", pattern, "", k.encoding, false, k.refusal});
    if (k.refusal.empty()) {
      EXPECT_EQ(saved, k.saved);
    }
  }
}
