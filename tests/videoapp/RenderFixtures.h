#pragma once

// What the window tests that render share: Qt's own file dialogs, the timeline driven frame by
// frame with the mouse, and the output settings filled in as a user would.

#include "FilePickerCtrl.h"
#include "SaveToLocalFileDlg.h"
#include "TestEnvironment.h"
#include "TimeLineCell.h"
#include "WindowFixtures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QMouseEvent>
#include <QPushButton>

namespace windowtest
{

// Qt's own file dialogs, which the answers can find: under X a platform theme may show native ones.
inline void prepare()
{
    prepareApplication();
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
}

// Frame mode, one frame a cell: every frame has a cell of its own to click or drag to.
inline void frameByFrame(TimeLineCell* area)
{
    if (!area->frameMode())
        area->SwitchMode();
    area->setScale(1);
}

// A left-button drag on the timeline's track area from one frame to another, in row 0.
inline void dragRangeEdge(TimeLineCell* area, int fromFrame, int toFrame)
{
    const int y = TimeLineCell::RowHeight + TimeLineCell::RowHeight / 2;
    auto xOf = [area](int frame) {
        return area->xOfCell(area->cellOfFrame(frame)) + TimeLineCell::CellWidth / 2;
    };
    QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, QPoint(xOf(fromFrame), y));
    const QPoint to(xOf(toFrame), y);
    QMouseEvent move(QEvent::MouseMove, to, area->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(area, &move);
    QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, to);
}

inline void clickFrame(TimeLineCell* area, int frame)
{
    const int x = area->xOfCell(area->cellOfFrame(frame)) + TimeLineCell::CellWidth / 2;
    QTest::mouseClick(area, Qt::LeftButton, Qt::NoModifier, QPoint(x, 10));
}

// Fills the output settings as a user would and presses OK: the output file through the
// picker's browse dialog (a name without extension), X264, the quality (Medium unless named),
// sound of the first video, 2K, no logo.
enum class Quality
{
    Low,
    Medium,
    High
};
inline void fillOutputSettings(saveToLocalFileDlg* dialog, const QString& output, bool openFolder,
                               Quality quality = Quality::Medium)
{
    auto picked = testenv::answerNextFileDialog(output);
    dialog->findChild<QFilePickerCtrl*>("pSaveParaLineEdit")->findChild<QPushButton*>()->click();
    EXPECT_TRUE(picked->answered) << picked->error.toStdString();
    dialog->findChild<QComboBox*>("pResolutionCombox")->setCurrentIndex(0);
    dialog->findChild<QComboBox*>("pCodecFormatComboBox")->setCurrentIndex(0);
    dialog->findChild<QComboBox*>("pCodecQualifyCombox")->setCurrentIndex(static_cast<int>(quality));
    dialog->findChild<QComboBox*>("pInputAudioParamCombox")->setCurrentIndex(1);
    dialog->findChild<QCheckBox*>("ExplorerCheckBox")->setChecked(openFolder);
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->text() == "OK")
            return button->click();
}

} // namespace windowtest
