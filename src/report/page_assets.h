// SPDX-License-Identifier: GPL-3.0-or-later
// The files that every report page carries inside it: the charting library
// with its license and stylesheet, and the page's own script and stylesheet.
// They are compiled into the program from src/report/vendor and
// src/report/page, so that a report needs nothing beside the program.
#pragma once

#include <string_view>

namespace krvl2::report::assets {

std::string_view chartLibrary();         // vendor/uplot/uPlot.iife.min.js
std::string_view chartLibraryStyle();    // vendor/uplot/uPlot.min.css
std::string_view chartLibraryLicense();  // vendor/uplot/LICENSE
std::string_view pageScript();           // page/report.js
std::string_view pageStyle();            // page/report.css

}  // namespace krvl2::report::assets
