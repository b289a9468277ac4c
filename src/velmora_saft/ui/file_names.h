#pragma once
// Paths as text for the widgets and back, without loss: a Linux file name may hold bytes that are
// not UTF-8; each such byte travels in the QString as the lone surrogate U+DC80 + byte and comes
// back as that byte.
#include <filesystem>

#include <QString>
#include <QStringList>
#include <vector>

namespace velmora_saft::ui::file_names {

QString to_qstring(const std::filesystem::path& path);
std::filesystem::path from_qstring(const QString& text);
std::vector<std::filesystem::path> from_qstrings(const QStringList& list);

}  // namespace velmora_saft::ui::file_names
