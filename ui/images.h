#pragma once
// The tool bar's pictures and the program icon. Each follows the desktop's
// icon theme when the theme has a matching icon and otherwise falls back to a
// picture built into the program, so the tool bar is never blank.
#include <QIcon>
#include <vector>

// Tool bar picture indices, in tool bar order.
enum class ToolImage { End = 0, New, Edit, Remove, Upload, Settings, Info };

// The tool bar's image list: index i is ToolImage(i); always 7 icons.
std::vector<QIcon> ToolBarImages();

// The program's window icon.
QIcon ProgramIcon();
