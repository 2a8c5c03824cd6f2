// Syntax check of the macOS sources: Qt's headers include this on Darwin and
// read nothing from it that the checked sources depend on.
#pragma once
