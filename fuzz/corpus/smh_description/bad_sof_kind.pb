
sofvarlotiny