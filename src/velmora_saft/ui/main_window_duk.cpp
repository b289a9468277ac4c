// The validator kit's folder and the manual: two side-bar actions that need no project.
#include <QFileDialog>

#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/platform.h"
#include "velmora_saft/rules/duk.h"
#include "velmora_saft/ui/busy.h"
#include "velmora_saft/ui/help_dialog.h"
#include "velmora_saft/ui/main_window.h"

namespace velmora_saft::ui::main_window {

namespace {

// Opens the manual and lets the user choose the validator kit. choose_duk is a chain that each
// step may end: show the current kit, ask for a folder, look for a kit in it, try to start it,
// store it. With a project open it then offers a new analysis through rerun.
QString u8(const char* text) { return QString::fromUtf8(text); }
QString q(const fs::path& p) { return QString::fromStdString(core::paths::to_utf8(p)); }

}  // namespace

void MainWindow::show_help() {
    help_dialog::HelpDialog dialog(this);
    pages::_exec(dialog);
}

void MainWindow::choose_duk() {
    const std::optional<rules::duk::KitFolder> found = rules::duk::folder();
    QString text;
    if (!found) {
        text = u8(DUK_NONE);
    } else {
        // A kit found by the search runs only once the user has chosen it.
        text = u8(DUK_FOUND) + "\n" + q(found->dist) + "\n\n" + u8(found->confirmed ? DUK_RUNS : DUK_PROPOSED);
    }
    const int answer = _choose(QMessageBox::Information, u8(DUK_TITLE), text,
                               {{u8(DUK_CHOOSE), QMessageBox::ActionRole}, {u8(DUK_CLOSE), QMessageBox::RejectRole}});
    // Only 0, the place of the choose button in the list above, goes on.
    if (answer != 0) return;

    const QString start = found ? q(found->dist) : q(core::platform::home_dir());
    const QString chosen = seams.ask_folder ? seams.ask_folder(this, u8(DUK_FOLDER_CAPTION), start)
                                            : QFileDialog::getExistingDirectory(this, u8(DUK_FOLDER_CAPTION), start);
    // A cancelled folder dialog gives an empty string.
    if (chosen.isEmpty()) return;
    const fs::path folder = core::paths::from_utf8(chosen.toStdString());
    // The start check runs on the path returned here, while set_folder is given the folder as the
    // user chose it.
    const std::optional<fs::path> kit = rules::duk::_valid(folder);
    if (!kit) {
        _box(pages::BoxKind::Warning, u8(DUK_WRONG_TITLE), u8(DUK_WRONG));
        return;
    }
    // Files with the right names are not yet a kit: it must start before it is kept.
    const fs::path dist = *kit;
    // No value means the kit started; otherwise the text is the reason shown to the user.
    const std::optional<std::string> problem = widgets::run_busy(
        this, u8(DUK_CHECKING), [dist] { return rules::duk::start_problem(dist); });
    if (problem) {
        _box(pages::BoxKind::Warning, u8(DUK_BROKEN_TITLE),
             u8(DUK_BROKEN) + "\n" + q(dist) + "\n\n" + QString::fromStdString(*problem) + "\n\n" +
                 u8(DUK_BROKEN_HINT));
        return;
    }
    // Storing can still fail after both checks, and is then reported like a wrong folder.
    const std::optional<fs::path> saved = rules::duk::set_folder(folder);
    if (!saved) {
        _box(pages::BoxKind::Warning, u8(DUK_WRONG_TITLE), u8(DUK_WRONG));
        return;
    }
    // The folder is already stored by now: declining the new analysis does not undo it. rerun may
    // ask once more, about edits and reviews that would be lost.
    if (!project) return;
    if (_box(pages::BoxKind::Question, u8(DUK_RERUN_TITLE),
             u8(DUK_FOUND) + "\n" + q(*saved) + "\n\n" + u8(DUK_RERUN)) == QMessageBox::Yes)
        rerun();
}

}  // namespace velmora_saft::ui::main_window
