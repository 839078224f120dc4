#include "platform/BrowserOpener.h"

#include <mutex>

namespace tavix::BrowserOpener {
namespace {

std::mutex openerMutex;
Opener installed;

} // namespace

void install(Opener opener)
{
    std::lock_guard lock(openerMutex);
    installed = std::move(opener);
}

bool open(const QUrl &url)
{
    Opener opener;
    {
        std::lock_guard lock(openerMutex);
        opener = installed;
    }
    return opener && opener(url);
}

} // namespace tavix::BrowserOpener
