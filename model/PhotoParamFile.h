#pragma once

#include "PhotoParam.h"
#include "PtGuiProject.h"

#include <string>
#include <vector>

// The photo-parameter file: "Root" with one "POSITION" of 21 values per camera (current
// layout), or one or more "Root" elements with a shared "GlobalInfo" and per-camera crop and
// angles (older layout, also that of the project files; read only).
//
// Every reader empties the list first and leaves it empty when it fails. A present element
// whose text is empty or not a number, or an integer value outside the int32 range, counts as
// a missing element. Numbers are read and written with the classic locale whatever the
// process locale is.

// Chooses the reader by the text after the last "." of the path: "pts" (exactly) reads a
// PTGui project, anything else the XML layouts. A path without "." is reported on standard
// output and leaves the list untouched. True when the list is non-empty afterwards.
bool loadPhotoParams(const std::string& path, std::vector<PhotoParam>& params);

// The current layout, or the older one when that fails.
bool loadPhotoParamsXml(const std::string& path, std::vector<PhotoParam>& params);

bool readPhotoParamsXml(const std::string& path, std::vector<PhotoParam>& params);
bool readPhotoParamsLegacyXml(const std::string& path, std::vector<PhotoParam>& params);

// Writes the current layout, replacing the file; doubles keep six significant digits. False,
// with one "Error in savePhotoParams, ..." line on standard output, when the file cannot be
// written completely.
bool savePhotoParams(const std::string& path, const std::vector<PhotoParam>& params);
