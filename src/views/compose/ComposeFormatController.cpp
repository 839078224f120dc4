#include "views/compose/ComposeFormatController.h"
