// Keeps the support library non-empty while its helpers land.
