#pragma once
// precompiled_core.h for the programs that link the whole application
// (test_support): also the widgets and the test support's own headers that most
// screen tests include. Each program still includes what it uses.

#include "core/failures.h"
#include "core/local_storage.h"
#include "core/product_config.h"
#include "fake_service.h"
#include "kit/widgets.h"
#include "platform/service_slot.h"
#include "platform/ui/icons.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"
#include "support/precompiled_core.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"
#include "support/web_outcome.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
