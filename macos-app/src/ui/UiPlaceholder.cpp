// The UI library's sources arrive with the views.
