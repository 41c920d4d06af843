/*
 * The base paint calls drawFocus, which this class overrides to draw nothing.
 */
#include "FocusItemDelegate.h"

void FocusItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QItemDelegate::paint(painter, option, index);
}
