// The save panel asks nothing about replacing: chooseSavePath asks about the file it will write.
#include "tests/support/core/store_fakes.h"
#include "ui/components/save_panel_path.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(ChooseSavePath, AsksAboutAnExistingFileWhoseNameWasTypedWhole) {
    QTemporaryDir dir;
    QFile existing(dir.filePath(QStringLiteral("take.csv")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    test::ScriptedDialogs dialogs;
    dialogs.nextPath = existing.fileName();
    dialogs.answers = {false};
    EXPECT_EQ(chooseSavePath(dialogs, {}, QStringLiteral(".csv")), std::nullopt);
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].message, "take.csv already exists.");
}

}  // namespace
}  // namespace norv
