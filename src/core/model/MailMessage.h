#pragma once

// The message record lives with the other mail records; views that need only it include this.
#include "core/model/MailModels.h"
