#include "gui_app/display_check.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "common/output.h"

namespace {

// A message as Qt gave it. The context's texts are copied: Qt's own only
// last for the handler's call.
struct HeldMessage {
    QtMsgType type;
    QString text;
    std::string file;
    int line;
    std::string function;
    std::string category;
};

// Qt may send from a thread of its own while it starts.
std::mutex held_lock;
std::vector<HeldMessage> held;

void hold_or_end(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        const std::string line = std::string(ERROR_PREFIX) + NO_DISPLAY_MESSAGE + "\n";
        // One write, and _exit: the process is half-way into Qt's start, so
        // nothing of it may run on (Qt would abort once this returns).
        write_all(STDERR_FILENO, line.data(), line.size());
        _exit(1);
    }
    const std::lock_guard<std::mutex> lock(held_lock);
    held.push_back({type, text, context.file ? context.file : "", context.line,
                    context.function ? context.function : "",
                    context.category ? context.category : ""});
}

} // namespace

std::unique_ptr<QApplication> make_application(int& argc, char** argv)
{
    const QtMessageHandler previous = qInstallMessageHandler(hold_or_end);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    std::vector<HeldMessage> messages;
    {
        const std::lock_guard<std::mutex> lock(held_lock);
        messages.swap(held);
    }
    for (const HeldMessage& message : messages) {
        const QMessageLogContext context(message.file.c_str(), message.line,
                                         message.function.c_str(), message.category.c_str());
        qt_message_output(message.type, context, message.text);
    }
    return application;
}
