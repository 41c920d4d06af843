#pragma once

#include "PhotoParam.h"

#include <string>
#include <vector>

// Reads the camera records of a PTGui project file (text, "o" lines after the line holding
// "ptGui project file"): one record per image line, each with the lens values of the first
// lens line. The list is emptied first; it stays empty for a missing file, a file without
// the header or without a lens line. Lines may end in CR LF.
void readPtGuiProject(const std::string& path, std::vector<PhotoParam>& params);
