#pragma once
// A yes/no question about an operation that is still running ("stop the export and close?"). It
// belongs to that operation only: the box closes by itself as soon as the operation ends, and an
// answer given after that applies to nothing (it would otherwise act on whatever runs next).
#include <chrono>
#include <functional>

#include <QString>

class QWidget;

namespace velmora_saft::ui::question {

enum class Reply { Yes, No, Ended };

// How often an open box looks at its operation.
inline constexpr std::chrono::milliseconds POLL{50};

// Asked instead of the box when set (tests answer it): true for "Da".
using Seam = std::function<bool(QWidget* parent, const QString& title, const QString& text)>;

// Asks `text` (plain text) in a question box with "Da" and "Nu" while `running()` is true, and
// closes the box when it turns false. Ended when the operation ended before, during or by the time
// of the answer; Yes or No only for an operation that still runs.
Reply ask_while_running(QWidget* parent, const QString& title, const QString& text,
                        const std::function<bool()>& running, const Seam& seam = {});

}  // namespace velmora_saft::ui::question
