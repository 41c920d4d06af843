/*
 * Checks the match point page from its report text to its table and its delete button. Points go
 * in through MatchPointChanged as numbered entries, the table shows them by row, and a delete
 * comes back out as a row number in the delSingleMatchPoint signal. Tests that create widgets or
 * models call editorApplication() first, since widgets need an application object; the report test
 * works on plain strings and does without.
 */
#include "MatchPointProWidget.h"

#include "EditorFixtures.h"

#include <QIcon>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

namespace
{

// Fixes the images to 0 and 1, so a test only has to give the coordinates and the error.
ControlPoint point(double x1, double y1, double x2, double y2, double error)
{
    return controlPoint(0, 1, x1, y1, x2, y2, false, error);
}

lumivaste::CPointVector threePoints()
{
    // The numbers 4, 7 and 9 deliberately differ from the rows 0, 1 and 2, so the tests can tell
    // whether a row or a point's number was used.
    return {{4, point(1.5, 2, 3, 4, 0.5)}, {7, point(10, 20, 30, 40, 1.25)}, {9, point(5, 6, 7, 8, 2)}};
}

TEST(MatchPointPageTest, ReportLinesAndVerdicts)
{
    const std::vector<std::set<unsigned>> groups = {{0, 1, 2}, {3}};
    EXPECT_EQ(optimizerReport(groups, 12.5, 0.25, 3.0),
              "The num of connecting component is 2\n"
              "Component 0 : 0 1 2\n"
              "Component 1 : 3\n"
              "Optimizer result: max error  12.500000 ;min error  0.250000 ; mean of error  3.000000 \n"
              "The optimizer is very good\n");

    const QString poor = "The optimizer is poor.May be there are exist incorrect match point\n";
    const QString acceptable = "The optimizer is acceptable\n";
    const QString good = "The optimizer is very good\n";
    struct Case
    {
        double mean;
        QString verdict;
    };
    // Both limits belong to neither side: a mean below 10 is very good, between 10 and 50
    // acceptable and above 50 poor, while exactly 10 or 50 gets no verdict line at all.
    for (const Case& c : {Case{10, ""}, Case{50, ""}, Case{50.0001, poor}, Case{9.999, good}, Case{10.5, acceptable},
                          Case{49.9, acceptable}, Case{0, good}})
    {
        const QString report = optimizerReport({{0}}, 1, 1, c.mean);
        // The report ends with a line break, so splitting it leaves an empty last section and -2
        // picks the last real line. Without a verdict that is the "Optimizer result" line.
        const QString last = report.section('\n', -2, -2) + "\n";
        if (c.verdict.isEmpty())
            EXPECT_TRUE(last.startsWith("Optimizer result:")) << c.mean << ": " << report.toStdString();
        else
            EXPECT_EQ(last, c.verdict) << c.mean;
    }
}

TEST(MatchPointPageTest, ReportIsShownOnThePage)
{
    editorApplication();
    MatchPointProWidget page;
    auto* info = page.findChild<QTextEdit*>("pMatchPointInfo");
    ASSERT_NE(info, nullptr);
    // Text that is already there shows that the new report replaces it and is not appended.
    info->setPlainText("old report");
    page.showOptimizerResult({{0, 1}}, 80, 2, 60);
    EXPECT_EQ(info->toPlainText(), optimizerReport({{0, 1}}, 80, 2, 60));
    EXPECT_EQ(info->font().pointSize(), 12);
    EXPECT_EQ(info->document()->firstBlock().blockFormat().alignment(), Qt::AlignCenter);
}

TEST(MatchPointPageTest, ModelColumnsRolesAndHeaders)
{
    editorApplication();
    VTControlPointModel model;
    model.points = {point(1.5, 2, 3, 4, 0.5), point(10, 20, 30, 40, 1.25)};
    CheckedModel tester(&model);

    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.columnCount(), 5);
    const double second[] = {10, 20, 30, 40, 1.25};
    for (int column = 0; column < 5; ++column)
    {
        const QModelIndex index = model.index(1, column);
        for (int role : {int(Qt::DisplayRole), int(Qt::EditRole), int(Qt::ToolTipRole)})
        {
            // The cell must hold the number itself and not a formatted string, so the type is
            // checked before the value.
            EXPECT_EQ(model.data(index, role).type(), QVariant::Double);
            EXPECT_EQ(model.data(index, role).toDouble(), second[column]);
        }
        EXPECT_EQ(model.data(index, Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
        // Only the first column carries the icon, and the same column is the only one from which a
        // row can be dragged.
        EXPECT_EQ(model.data(index, Qt::DecorationRole).isValid(), column == 0);
        EXPECT_FALSE(model.data(index, Qt::UserRole).isValid());
        EXPECT_EQ(model.flags(index).testFlag(Qt::ItemIsDragEnabled), column == 0);
    }
    EXPECT_FALSE(model.data(model.index(1, 0), Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_FALSE(model.data(QModelIndex(), Qt::DisplayRole).isValid());
    EXPECT_EQ(model.flags(QModelIndex()), Qt::NoItemFlags);

    const char* names[] = {"left x", "left y", "right x", "right y", "error"};
    for (int column = 0; column < 5; ++column)
        EXPECT_EQ(model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(), names[column]);
    // Rows count from 1 in the table, while the markers count from 0.
    EXPECT_EQ(model.headerData(0, Qt::Vertical, Qt::DisplayRole).toInt(), 1);
    EXPECT_EQ(model.headerData(1, Qt::Vertical, Qt::DisplayRole).toInt(), 2);
}

TEST(MatchPointPageTest, TableFollowsTheEditorAndDeletesTheChosenRow)
{
    editorApplication();
    MatchPointProWidget page;
    page.resize(300, 500);
    page.show();
    auto* table = page.findChild<QTableView*>("pMatchPoint");
    auto* remove = page.findChild<QPushButton*>("pDeleteButton");
    ASSERT_NE(table, nullptr);
    ASSERT_NE(remove, nullptr);
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_EQ(table->model()->rowCount(), 0);
    QSignalSpy deleted(&page, &MatchPointProWidget::delSingleMatchPoint);

    page.MatchPointChanged(threePoints());
    ASSERT_EQ(table->model()->rowCount(), 3);
    // Row 2 is the point numbered 9, and column 1 is its left y, which is 6.
    EXPECT_EQ(table->model()->index(2, 1).data().toDouble(), 6);
    CheckedModel tester(table->model());

    // A delete with no row chosen sends -1, which removes nothing in the editor.
    page.delMatchPoint();
    ASSERT_EQ(deleted.count(), 1);
    // takeFirst() also removes the signal from the spy, so the next count of 1 refers to the next
    // delete alone.
    EXPECT_EQ(deleted.takeFirst().at(0).toInt(), -1);

    // Clicking a row offers the delete; deleting sends its row and withdraws the offer.
    const QModelIndex row1 = table->model()->index(1, 2);
    table->setCurrentIndex(row1);
    const QRect cell = table->visualRect(row1);
    // An item view reports a click only when press and release fall on the same cell, so both are
    // sent to the viewport at the cell's centre.
    sendMouse(table->viewport(), QEvent::MouseButtonPress, cell.center());
    sendMouse(table->viewport(), QEvent::MouseButtonRelease, cell.center());
    EXPECT_TRUE(remove->isEnabled());
    remove->click();
    ASSERT_EQ(deleted.count(), 1);
    // The signal carries row 1, not the point's number 7.
    EXPECT_EQ(deleted.takeFirst().at(0).toInt(), 1);
    EXPECT_FALSE(remove->isEnabled());

    // The refill after the delete keeps the button withdrawn; an empty list empties the table.
    page.MatchPointChanged({threePoints()[0]});
    EXPECT_EQ(table->model()->rowCount(), 1);
    EXPECT_FALSE(remove->isEnabled());
    page.MatchPointChanged({});
    EXPECT_EQ(table->model()->rowCount(), 0);
}

} // namespace
