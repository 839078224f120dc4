#include "platform/Pasteboard.h"

#include <mutex>

namespace tavix::Pasteboard {
namespace {

std::mutex writerMutex;
Writer installed;

} // namespace

void install(Writer writer)
{
    std::lock_guard lock(writerMutex);
    installed = std::move(writer);
}

void setString(const QString &text)
{
    Writer writer;
    {
        std::lock_guard lock(writerMutex);
        writer = installed;
    }
    if (writer)
        writer(text);
}

} // namespace tavix::Pasteboard
