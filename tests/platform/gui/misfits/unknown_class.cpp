// A layout whose control is of a class that does not exist.
#include "platform/gui/form.h"
#include "ui_TUNKNOWNCLASSFORM.h"

class TUnknownClassForm : public TForm, public Ui::TUnknownClassForm {
public:
    explicit TUnknownClassForm(TComponent* Owner) : TForm(Owner) {}
};
