#include "velmora_saft/ui/question.h"

#include <QMessageBox>
#include <QTimer>

#include "velmora_saft/ui/widgets.h"

namespace velmora_saft::ui::question {

Reply ask_while_running(QWidget* parent, const QString& title, const QString& text,
                        const std::function<bool()>& running, const Seam& seam) {
    if (!running()) return Reply::Ended;
    bool yes = false;
    if (seam) {
        yes = seam(parent, title, text);
    } else {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
        box.setTextFormat(Qt::PlainText);
        widgets::fit_to_screen(&box);
        bool ended = false;
        QTimer poll;
        // The box may sit below other boxes that the operation's end opened (its report): done()
        // hides it at once, its exec returns when those have been answered.
        QObject::connect(&poll, &QTimer::timeout, &box, [&] {
            if (ended || running()) return;
            ended = true;
            poll.stop();
            box.done(-1);
        });
        poll.start(POLL);
        yes = box.exec() == QMessageBox::Yes;
        poll.stop();
        if (ended) return Reply::Ended;
    }
    if (!running()) return Reply::Ended;
    return yes ? Reply::Yes : Reply::No;
}

}  // namespace velmora_saft::ui::question
