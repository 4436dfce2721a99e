/*
 * Builds a temporary folder of desktop entries and checks the application blacklist page, the
 * application picker dialog and the desktop-entry parser against it. EntryWorkspace resolves
 * identifiers to files in that folder and reads their names, standing in for the workspace port.
 * Each page gets an injected chooser that returns a fixed entry path, and a duplicate alert that
 * counts its calls, so no dialog has to be answered.
 */
#include "ui/AppBlacklistPage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTest>

#include "UiTestSupport.h"
#include "ui/ApplicationPickerDialog.h"
#include "ui/DesktopEntries.h"

namespace penwhisk {
namespace {

/// Installed applications of a folder of desktop entries, as the desktop adapter sees them.
class EntryWorkspace final : public Workspace {
 public:
  explicit EntryWorkspace(std::string dir) : m_dir(std::move(dir)) {}
  // An identifier resolves only when the matching .desktop file exists in the folder's top level,
  // and then to that one path.
  std::vector<std::string> applicationURLs(const std::string& id) const override {
    const std::string path = m_dir + "/" + id + ".desktop";
    return QFile::exists(QString::fromStdString(path)) ? std::vector{path}
                                                       : std::vector<std::string>{};
  }
  // The entry's Name becomes the bundle name, and an unreadable file gives no bundle.
  std::optional<ApplicationBundle> bundle(const std::string& url) const override {
    const auto entry = DesktopEntryFile::read(url);
    if (!entry) {
      return std::nullopt;
    }
    ApplicationBundle bundle;
    bundle.infoDictionary["CFBundleName"] = entry->value("Name");
    return bundle;
  }

 private:
  std::string m_dir;
};

class AppBlacklistPageTest : public ::testing::Test, public test::UiFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(apps.isValid());
    dir = apps.path().toStdString() + "/applications";
    QDir().mkpath(QString::fromStdString(dir + "/kde4"));
    // Five entries are written. Only Editor has an icon, Mail also has a German name, "hidden"
    // sets NoDisplay, kate sits in a subfolder, and "link" has Type=Link.
    write("org.example.Editor.desktop", "Name=Editor\nIcon=" + iconPath() + "\n");
    write("org.example.Mail.desktop", "Name=Mail\nName[de]=Post\n");
    write("hidden.desktop", "Name=Hidden\nNoDisplay=true\n");
    write("kde4/kate.desktop", "Name=Kate\n");
    write("link.desktop", "Name=Link\n", "Link");
    settings.setAppBlacklist({});
  }

  // Writes a small red SVG next to the entries and returns its path for Editor's Icon key.
  std::string iconPath() {
    const QString path = apps.path() + "/editor.svg";
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(
        "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'>"
        "<rect width='8' height='8' fill='red'/></svg>");
    return path.toStdString();
  }
  void write(const std::string& name, const std::string& keys,
             const std::string& type = "Application") {
    QFile file(QString::fromStdString(dir + "/" + name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Every file ends with an action group whose Name=New must not replace the main group's name.
    file.write(("[Desktop Entry]\nType=" + type + "\n" + keys + "[Desktop Action new]\nName=New\n")
                   .c_str());
  }
  std::unique_ptr<AppBlacklistPage> makePage(std::optional<std::string> chosen) {
    auto page =
        std::make_unique<AppBlacklistPage>(settings, &entries, std::vector<std::string>{dir});
    page->setApplicationChooser([chosen] { return chosen; });
    page->setDuplicateAlert([this] { ++alerts; });
    return page;
  }

  QTemporaryDir apps;
  std::string dir;
  // Members are built before SetUp runs, so this repeats the path that dir receives there.
  EntryWorkspace entries{apps.path().toStdString() + "/applications"};
  int alerts = 0;
};

TEST_F(AppBlacklistPageTest, InstalledApplicationsListsWhatALauncherShows) {
  // The hidden and Link entries are left out, kde4/kate.desktop becomes "kde4-kate", and the order
  // follows the names Editor, Kate, Mail rather than the identifiers.
  const auto installed = installedApplications({dir});
  std::vector<std::string> ids;
  for (const auto& app : installed) {
    ids.push_back(app.identifier);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"org.example.Editor", "kde4-kate", "org.example.Mail"}));
  EXPECT_EQ(installed[1].name, "Kate");
}

TEST_F(AppBlacklistPageTest, AddAppendsTheChosenApplicationOnce) {
  auto page = makePage(dir + "/org.example.Editor.desktop");
  page->addButton()->click();
  EXPECT_EQ(settings.appBlacklist(), std::vector<std::string>{"org.example.Editor"});
  ASSERT_EQ(page->list()->count(), 1);
  EXPECT_EQ(page->list()->item(0)->text(), "Editor");
  EXPECT_FALSE(page->list()->item(0)->icon().isNull());

  // A second add of the same application calls the alert once and stores nothing new.
  page->addButton()->click();
  EXPECT_EQ(alerts, 1);
  EXPECT_EQ(settings.appBlacklist().size(), 1u);

  auto kate = makePage(dir + "/kde4/kate.desktop");
  kate->addButton()->click();
  EXPECT_EQ(settings.appBlacklist(), (std::vector<std::string>{"org.example.Editor", "kde4-kate"}));
}

TEST_F(AppBlacklistPageTest, UnusablePicksChangeNothingSilently) {
  // No choice, a missing file and a file that is not a desktop entry all leave the list empty and
  // raise no alert.
  for (const std::optional<std::string>& chosen :
       {std::optional<std::string>(), std::optional<std::string>(dir + "/missing.desktop"),
        std::optional<std::string>(apps.path().toStdString() + "/editor.svg")}) {
    auto page = makePage(chosen);
    page->addButton()->click();
    EXPECT_TRUE(settings.appBlacklist().empty());
  }
  EXPECT_EQ(alerts, 0);
}

TEST_F(AppBlacklistPageTest, RemoveTakesEverySelectedRowInOneAssignment) {
  settings.setAppBlacklist({"a", "org.example.Mail", "b", "c", "d"});
  int assignments = 0;
  QObject::connect(&settings, &SettingsManager::appBlacklistChanged, [&] { ++assignments; });
  auto page = makePage(std::nullopt);
  EXPECT_FALSE(page->removeButton()->isEnabled());
  // A listed application that is not installed shows its identifier and no icon.
  EXPECT_EQ(page->list()->item(0)->text(), "a");
  EXPECT_TRUE(page->list()->item(0)->icon().isNull());
  EXPECT_EQ(page->list()->item(1)->text(), "Mail");

  // Rows 0, 2 and 4 hold "a", "b" and "d", and the single click removes all three in one store.
  for (int row : {0, 2, 4}) {
    page->list()->item(row)->setSelected(true);
  }
  EXPECT_EQ(page->selectedAppIds(), (std::set<std::string>{"a", "b", "d"}));
  EXPECT_TRUE(page->removeButton()->isEnabled());
  page->removeButton()->click();
  EXPECT_EQ(assignments, 1);
  EXPECT_EQ(settings.appBlacklist(), (std::vector<std::string>{"org.example.Mail", "c"}));
  // The application in the first removed one's place is the next to act on.
  EXPECT_EQ(page->selectedAppIds(), (std::set<std::string>{"org.example.Mail"}));
  EXPECT_EQ(page->list()->currentRow(), 0);
  EXPECT_TRUE(page->removeButton()->isEnabled());
}

// The list shows Editor, Kate, Mail in that order, and Open stays disabled until a row is
// selected.
TEST_F(AppBlacklistPageTest, PickerDialogListsAndFiltersInstalledApplications) {
  ApplicationPickerDialog dialog({dir});
  ASSERT_EQ(dialog.list()->count(), 3);
  EXPECT_FALSE(dialog.openButton()->isEnabled());
  dialog.filterField()->setText("kat");
  EXPECT_TRUE(dialog.list()->item(0)->isHidden());
  EXPECT_FALSE(dialog.list()->item(1)->isHidden());
  dialog.list()->item(1)->setSelected(true);
  EXPECT_TRUE(dialog.openButton()->isEnabled());
  dialog.openButton()->click();
  EXPECT_EQ(dialog.chosenEntryPath(), dir + "/kde4/kate.desktop");
}

TEST_F(AppBlacklistPageTest, PickerOpensOnlyARowTheFilterShows) {
  ApplicationPickerDialog dialog({dir});
  ASSERT_EQ(dialog.list()->item(0)->text(), "Editor");
  dialog.list()->item(0)->setSelected(true);
  ASSERT_TRUE(dialog.openButton()->isEnabled());
  // Typing a filter that hides the selected row leaves nothing to open.
  QTest::keyClicks(dialog.filterField(), "kat");
  EXPECT_TRUE(dialog.list()->item(0)->isHidden());
  EXPECT_FALSE(dialog.openButton()->isEnabled());
  dialog.accept();
  EXPECT_EQ(dialog.chosenEntryPath(), std::nullopt);

  // Clearing the filter shows the row again, unselected.
  dialog.filterField()->clear();
  EXPECT_FALSE(dialog.list()->item(0)->isHidden());
  EXPECT_FALSE(dialog.openButton()->isEnabled());
}

TEST_F(AppBlacklistPageTest, PickerSearchTakesTheOneRowLeftAndDownEntersTheList) {
  ApplicationPickerDialog dialog({dir});
  dialog.show();
  // "e" leaves Editor and Kate shown, so Return alone chooses nothing.
  QTest::keyClicks(dialog.filterField(), "e");
  int shown = 0;
  for (int i = 0; i < dialog.list()->count(); ++i) {
    shown += dialog.list()->item(i)->isHidden() ? 0 : 1;
  }
  ASSERT_GT(shown, 1);
  // Several rows left: Return chooses nothing; Down moves into the list on the first shown row.
  QTest::keyClick(dialog.filterField(), Qt::Key_Return);
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  QTest::keyClick(dialog.filterField(), Qt::Key_Down);
  ASSERT_NE(dialog.list()->currentItem(), nullptr);
  EXPECT_FALSE(dialog.list()->currentItem()->isHidden());
  EXPECT_TRUE(dialog.openButton()->isEnabled());

  dialog.filterField()->setText("kat");
  // "kat" leaves only Kate, so Return accepts it.
  QTest::keyClick(dialog.filterField(), Qt::Key_Return);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.chosenEntryPath(), dir + "/kde4/kate.desktop");
  // One row height and one icon size for every row.
  for (int i = 0; i < dialog.list()->count(); ++i) {
    EXPECT_EQ(dialog.list()->item(i)->sizeHint().height(),
              dialog.list()->item(0)->sizeHint().height());
    // Rows whose entries set no Icon key, such as Kate and Mail, still get an icon.
    EXPECT_FALSE(dialog.list()->item(i)->icon().isNull());
  }
}

TEST_F(AppBlacklistPageTest, DesktopEntryParsingKeepsTheMainGroupAndUndoesEscapes) {
  // The comment line is skipped and the first Name wins. "\s" becomes a space, spaces around "="
  // and the value are trimmed, and keys in other groups are not read.
  const DesktopEntryFile entry = DesktopEntryFile::parse(
      "# comment\n[Desktop Entry]\nName=A\\sB\nName=second\nIcon = icon \n[Desktop Action x]\n"
      "Exec=other\n");
  EXPECT_TRUE(entry.hasMainGroup());
  EXPECT_EQ(entry.value("Name"), "A B");
  EXPECT_EQ(entry.value("Icon"), "icon");
  EXPECT_FALSE(entry.value("Exec").has_value());
  // Subfolders below the base join the identifier with dashes, and a path outside the base gives
  // no identifier.
  EXPECT_EQ(desktopEntryId("/x/applications", "/x/applications/a/b.desktop"), "a-b");
  EXPECT_FALSE(desktopEntryId("/x/applications", "/y/b.desktop").has_value());
}

}  // namespace
}  // namespace penwhisk
