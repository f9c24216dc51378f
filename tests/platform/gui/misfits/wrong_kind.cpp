// Code that takes a control for a button where its layout has a label.
#include "platform/gui/form.h"
#include "ui_TWRONGKINDFORM.h"

class TWrongKindForm : public TForm, public Ui::TWrongKindForm {
public:
    explicit TWrongKindForm(TComponent* Owner) : TForm(Owner) {}
    void MakeDefault() { Button1->setDefault(true); }
};
