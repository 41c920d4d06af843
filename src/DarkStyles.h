#pragma once

// Style sheets the photo stitcher's editors share: its thin dark scroll bars and its list of
// light-on-grey items.

namespace darkstyle
{

// 9-pixel scroll bars on a dark groove, without arrow buttons.
inline constexpr const char* scrollBars =
    "QScrollBar:vertical{width:9px;background:rgba(95,95,95,255);margin:0px;}"
    "QScrollBar:horizontal{height:9px;background:rgba(95,95,95,255);margin:0px;}"
    "QScrollBar::handle:vertical,QScrollBar::handle:horizontal{background:rgb(155,155,155);"
    "border-radius:3px;border:none;min-height:20px;min-width:20px;}"
    "QScrollBar::handle:vertical:hover,QScrollBar::handle:horizontal:hover{background:rgb(200,200,200);}"
    "QScrollBar::add-line,QScrollBar::sub-line{height:0px;width:0px;}"
    "QScrollBar::add-page,QScrollBar::sub-page{background:none;}";

// White items on grey; the selected one dark on a light gradient.
inline constexpr const char* listItems =
    "QListView{color:white;background:rgba(110,110,110,255);"
    "selection-background-color:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #DADBDE,stop:1 #ACAEA1);}"
    "QListView::item:selected{color:rgba(110,110,110,255);"
    "background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #FAFBFE,stop:1 #DCDEF1);}";

} // namespace darkstyle
