#pragma once
// The card beside the transfer history for what goes both ways: the files the PC offers to the
// phones (dropped on the window or picked), with their removal; a text box whose text goes to the
// open pages; and the texts the phones sent, each to copy or, for an http or https link, to open.
// A text is shown as plain text and nothing else. UI thread only; the texts of the phones reach it
// through the window's mailbox.
#include <QObject>
#include <QStringList>
#include <vector>

#include "core/outbox.hpp"
#include "core/text_store.hpp"
#include "gui/theme.hpp"

class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QWidget;

namespace vyrel::gui {

class WindowStyler;

class SharingCard final : public QObject {
    Q_OBJECT
  public:
    // Builds the card inside `parent`; the caller places `card`.
    SharingCard(QWidget* parent, Sharing sharing);

    void add_looks(WindowStyler& styler) const;
    void show_texts(const TextTable& table);

    // Offers each file; a folder, an unreadable file or a full list is told in the status line.
    void offer_paths(const QStringList& paths);
    // Asks for files to offer in the system's file dialog.
    void pick_files();
    // The phones' texts as the store keeps them, newest on top; then each new one on top.
    void list_received(const std::vector<TextMessage>& kept);
    void add_received(const TextMessage& message);

    QFrame* card = nullptr;
    QLabel* outbox_title = nullptr;
    QLabel* outbox_desc = nullptr;
    QPushButton* send_files_button = nullptr;
    QListWidget* offers = nullptr;
    QPushButton* remove_button = nullptr;
    QLineEdit* text_box = nullptr;
    QPushButton* send_text_button = nullptr;
    QLabel* texts_title = nullptr;
    QListWidget* texts = nullptr;
    QPushButton* copy_button = nullptr;
    QPushButton* open_button = nullptr;
    QLabel* status = nullptr;

  private:
    QFrame* build_outbox_column_();
    QFrame* build_texts_column_();
    void connect_actions_();
    void show_offers_();
    void remove_selected_offer_();
    void send_text_();
    void copy_selected_text_();
    void open_selected_link_();
    void show_text_buttons_();
    // The status line: one of the table's texts, with `%1` filled in.
    void tell_(std::string_view key, const QString& argument = {});

    Sharing sharing_;
    const TextTable* l_ = nullptr;
};

}  // namespace vyrel::gui
