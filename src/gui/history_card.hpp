#pragma once
// The right card: the transfer history, newest on top, with its count and a hint below.
#include "core/file_info.hpp"
#include "gui/theme.hpp"

class QFrame;
class QLabel;
class QScrollBar;
class QTreeWidget;
class QWidget;

namespace vyrel::gui {

class WindowStyler;
class ColumnFitter;

struct HistoryCard {
    // Builds the card inside `parent`; the caller places `card`.
    static HistoryCard build(QWidget* parent);
    void add_looks(WindowStyler& styler) const;
    void show_texts(const TextTable& texts) const;
    // A row for `info` on top of the list; rows are never removed, the window keeps the whole run.
    void insert_row(const FileInfo& info, const TextTable& texts) const;
    // "{rows} {file_count}".
    void show_count(const TextTable& texts) const;

    QFrame* card = nullptr;
    QFrame* header = nullptr;
    QFrame* header_left = nullptr;
    QLabel* title = nullptr;
    QLabel* desc = nullptr;
    QLabel* count_badge = nullptr;
    QFrame* list_frame = nullptr;
    QTreeWidget* list = nullptr;
    // Owned by the list: lays its columns out whenever its width or its headings change.
    ColumnFitter* columns = nullptr;
    // Our own scrollbar beside the list, kept in step with the list's hidden one.
    QScrollBar* scroll = nullptr;
    QLabel* hint = nullptr;
};

}  // namespace vyrel::gui
