#pragma once
// The start page: title, what the application does, the drop zone, the recent analyses and what
// the application checks. It hands the files to analyse and the entry to reopen to its owner.
#include <optional>

#include <QMetaType>
#include <QStringList>
#include <QWidget>

#include "velmora_saft/core/recent.h"

class DropZone;
class QFontMetrics;
class QLabel;
class QListWidget;
class QListWidgetItem;

Q_DECLARE_METATYPE(velmora_saft::core::recent::RecentItem)

namespace velmora_saft::ui::pages {

using core::recent::RecentItem;

inline constexpr const char* HOME_TITLE = "Verificați un fișier SAF-T";
inline constexpr const char* HOME_INTRO =
    "Testele de consistență ANAF, plus verificări pe care ANAF și DUK nu le fac, pe toate datele din "
    "fișier — fără limita de rânduri din Excel. Fișierul nu părăsește calculatorul dumneavoastră.";
inline constexpr const char* HOME_RECENT = "Analize recente";
inline constexpr const char* HOME_EMPTY =
    "Încă nu ați analizat niciun fișier. Rezultatele se păstrează aici, iar redeschiderea e instantanee.";
inline constexpr const char* HOME_CHECKS = "Ce verifică aplicația";
inline constexpr const char* HOME_CHECK_LINES[] = {
    "✔  Cele 33 de teste de consistență publicate de ANAF (2023 și 2024)",
    "✔  Nomenclatoare ANAF: coduri de taxă, plan de conturi, UM, NC8, monede, țări",
    "✔  Note contabile dezechilibrate, totaluri de control, solduri parteneri",
    "✔  Coduri de TVA în afara perioadei de valabilitate, cote 19% după 01.08.2025",
    "✔  Decontul de TVA (D300) reconstruit din SAF-T",
    "✔  Fiecare problemă duce direct la linia din fișierul XML",
};
// Separators of a recent entry's text.
inline constexpr const char* PERIOD_SEP = " – ";
inline constexpr const char* NAME_SEP = "   ·   ";
inline constexpr const char* PART_SEP = "  ·  ";
inline constexpr const char* NO_SCORE = "–";
// An analysis made before its files changed, beside the one of the files as they are now.
inline constexpr const char* EARLIER_ONE = "Făcută pe o versiune anterioară a fișierului";
inline constexpr const char* EARLIER_MANY = "Făcută pe o versiune anterioară a fișierelor";
// Its files' paths cannot be looked at now (a loop of links, a folder the user may no longer enter).
inline constexpr const char* UNREACHABLE_ONE = "Fișierul nu poate fi accesat acum";
inline constexpr const char* UNREACHABLE_MANY = "Fișierele nu pot fi accesate acum";

// The two-line text of a recent entry; none for an entry that names nothing (no company and no
// file), which the list leaves out.
std::optional<QString> _recent_text(const RecentItem& item);

// An entry's text as the list draws it in `width` pixels: each line whole when it fits; else a line
// of parts (name, period, files, between NAME_SEP) keeps every part in view, cut in the middle
// ("SC Comerț…Nord-Est SRL", "D406_2025…_V1.xml și încă 2"), the name first; a line of facts
// (between PART_SEP) keeps its first and last whole (the score, the time analysed) and cuts those
// between; any other line is cut at its end. Never wider than `width`: the list has no sideways scrolling.
QStringList _fitted_lines(const QString& text, const QFontMetrics& metrics, int width);

class HomePage : public QWidget {
    Q_OBJECT
public:
    HomePage();

    // Rebuilds the recent list from the recent-analyses file.
    void refresh();
    // The lines the list draws for its entry `row` at its present width.
    QStringList _shown_lines(int row) const;

    DropZone* drop = nullptr;
    QListWidget* recent = nullptr;
    QLabel* empty = nullptr;

signals:
    void open_files(const QStringList& paths);
    void open_recent(const velmora_saft::core::recent::RecentItem& item);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _emit_item(QListWidgetItem* item);
    // The newest entries first in view: the list opens at its top, whatever it showed before.
    void _recent_to_top();
};

}  // namespace velmora_saft::ui::pages
