// Fixture: an upper layer's header.
