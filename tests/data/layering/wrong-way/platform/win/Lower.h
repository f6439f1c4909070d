// Fixture: a lower layer's header.
