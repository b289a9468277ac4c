#pragma once
// The classes that fill the window's pages, named in one place.
#include "velmora_saft/ui/corrections_page.h"
#include "velmora_saft/ui/d300_page.h"
#include "velmora_saft/ui/data_page.h"
#include "velmora_saft/ui/home_page.h"
#include "velmora_saft/ui/progress_page.h"
#include "velmora_saft/ui/results_page.h"
#include "velmora_saft/ui/search_dialog.h"

namespace velmora_saft::ui::main_window {

using corrections_page::CorrectionsPage;
using pages::D300Page;
using pages::DataPage;
using pages::HomePage;
using pages::ProgressPage;
using pages::ResultsPage;
using pages::SearchDialog;

}  // namespace velmora_saft::ui::main_window
