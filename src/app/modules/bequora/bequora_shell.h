#pragma once
// The Bequora product's shell.

#include <QWidget>

class BequoraShell : public QWidget {
    Q_OBJECT
public:
    explicit BequoraShell(QWidget *parent = nullptr);
};
