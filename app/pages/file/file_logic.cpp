#include "app/pages/file/file_logic.h"

QCoro::Task<void> FileLogic::initProjects() { co_return; }
